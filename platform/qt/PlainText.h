#pragma once
// Text that comes from outside the program (a card's files, file names, a tool's output) is shown as
// the characters it holds. A label or message box left in Qt's automatic format renders anything that
// looks like markup: a picture from any path on the PC (or an endless device such as /dev/zero), huge
// fonts, links. Every widget that may show such text goes through these helpers.

#include <QLabel>
#include <QMessageBox>

#include <type_traits>

// The widget (a label or a message box) with plain text only; returns it for chaining.
template <class W> W* AsPlainText(W* widget) {
    static_assert(std::is_base_of_v<QLabel, W> || std::is_base_of_v<QMessageBox, W>,
                  "only labels and message boxes guess the text format");
    widget->setTextFormat(Qt::PlainText);
    return widget;
}
