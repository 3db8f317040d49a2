// Text helpers of the setup pages: UTF-8 std::string to and from QString, and the language table's
// captions as QString.
#pragma once

#include "Captions.h"

#include <QString>
#include <string>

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

// The widget, named by its control number.
template <class W> W* Named(W* widget, int id) {
    widget->setObjectName(ControlName(id));
    return widget;
}
