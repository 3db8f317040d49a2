// Text helpers of the setup pages: UTF-8 std::string to and from QString, the language table's
// captions as QString, and card values that keep their bytes.
#pragma once

#include "platform/qt/PlainText.h"
#include "viewer/recording/Captions.h"

#include <QByteArray>
#include <QLabel>
#include <QString>
#include <QVariant>
#include <string>
#include <type_traits>

inline QString QText(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string StdText(const QString& s) {
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

inline QString CaptionText(const char* key) {
    return QText(LoadCaption(key));
}

// Controls are named by their numbers ("id1139") so that the save and tests can find them.
inline QString ControlName(int id) {
    return QStringLiteral("id%1").arg(id);
}

// The widget, named by its control number. Labels show their text as plain text: many show values
// read from the card.
template <class W> W* Named(W* widget, int id) {
    widget->setObjectName(ControlName(id));
    if constexpr (std::is_base_of_v<QLabel, W>)
        AsPlainText(widget);
    return widget;
}

// A value read from the card, shown in a label or an edit. The card may hold any bytes (an 8-bit code
// page, say), which a QString cannot carry unchanged; the bytes are kept beside the text shown, so a
// value the user leaves as it is goes back to the card exactly as it was read.
template <class W> void ShowCardValue(W* widget, const std::string& bytes) {
    const QString shown = QText(bytes);
    widget->setText(shown);
    widget->setProperty("cardBytes", QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    widget->setProperty("cardShown", shown);
}

// The widget's value for the card: the bytes read when the text is still the one shown for them,
// otherwise the text as UTF-8.
template <class W> std::string CardValue(const W* widget) {
    const QString now = widget->text();
    const QVariant shown = widget->property("cardShown");
    if (shown.isValid() && shown.toString() == now) {
        const QByteArray bytes = widget->property("cardBytes").toByteArray();
        return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    return StdText(now);
}
