#pragma once
// Small helpers the card-management dialogs share: captions from the language table, UTF-8 text to
// Qt, and child controls named by their dialog-resource number (tests find them by that name).
#include "platform/qt/PlainText.h"
#include "viewer/recording/Captions.h"

#include <QString>
#include <QWidget>

#include <string>

namespace cardui {

inline QString Caption(const char* key) {
    return QString::fromStdString(LoadCaption(key));
}

inline QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

template <typename W> W* Control(QWidget* parent, const char* id) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(id));
    if constexpr (std::is_base_of_v<QLabel, W>)
        AsPlainText(w); // labels may show drive names and tool output
    return w;
}

} // namespace cardui
