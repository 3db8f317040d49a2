/*
 * Carries a message number and two parameters as a QEvent, so objects can exchange numbered
 * messages through Qt's event system. Posting hands a heap event to the queue, which deletes it
 * after delivery. Sending uses a stack event and reads back the result that the handler set with
 * SetResult.
 */
#include "WindowMessage.h"

#include <QCoreApplication>

WindowMessage::WindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
    : QEvent(TypeOf(message)), m_message(message), m_wParam(wParam), m_lParam(lParam) {}

WindowMessage::~WindowMessage() = default;

QEvent::Type WindowMessage::TypeOf(uint32_t message) {
    // Qt's user range, from QEvent::User (1000) to MaxUser (65535), holds 64536 types; message
    // 0x400 becomes type 2024, and numbers past the range wrap round.
    constexpr uint32_t kRange = QEvent::MaxUser - QEvent::User + 1;
    return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(message % kRange));
}

void PostWindowMessage(QObject* receiver, WindowMessage* message) {
    QCoreApplication::postEvent(receiver, message);
}

void PostWindowMessage(QObject* receiver, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Allocated with new because postEvent takes ownership and deletes it.
    PostWindowMessage(receiver, new WindowMessage(message, wParam, lParam));
}

intptr_t SendWindowMessage(QObject* receiver, WindowMessage& message) {
    QCoreApplication::sendEvent(receiver, &message);
    return message.Result();
}

intptr_t SendWindowMessage(QObject* receiver, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // A stack object is enough, since sendEvent delivers before it returns.
    WindowMessage m(message, wParam, lParam);
    return SendWindowMessage(receiver, m);
}
