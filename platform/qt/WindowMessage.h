#pragma once

#include <QEvent>

#include <cstdint>
#include <string>
#include <utility>

class QObject;

// A private window message as a Qt event: the message number with its two parameters, delivered to
// the receiver's event() on the receiver's thread. A posted message is queued and handled later by
// the receiver's event loop; a sent message is handled at once, on the calling thread (which must be
// the receiver's), and its result comes back to the sender.
class WindowMessage : public QEvent {
public:
    WindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    ~WindowMessage() override;

    // The event type of a message number; private messages (from WM_USER, 0x400) map one to one.
    static QEvent::Type TypeOf(uint32_t message);

    uint32_t Message() const { return m_message; }
    uintptr_t WParam() const { return m_wParam; }
    intptr_t LParam() const { return m_lParam; }
    // A text that travels with the message (a posted message cannot point into the sender's memory).
    const std::string& Text() const { return m_text; }
    void SetText(std::string text) { m_text = std::move(text); }
    // What the handler answers; 0 unless it sets one.
    intptr_t Result() const { return m_result; }
    void SetResult(intptr_t result) { m_result = result; }

private:
    uint32_t m_message;
    uintptr_t m_wParam;
    intptr_t m_lParam;
    std::string m_text;
    intptr_t m_result = 0;
};

// Queues the message (the receiver takes ownership of it); safe from any thread. A message for a
// receiver that is deleted before it runs is dropped.
void PostWindowMessage(QObject* receiver, WindowMessage* message);
void PostWindowMessage(QObject* receiver, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Handles the message now, on the receiver's thread, and answers the handler's result.
intptr_t SendWindowMessage(QObject* receiver, WindowMessage& message);
intptr_t SendWindowMessage(QObject* receiver, uint32_t message, uintptr_t wParam, intptr_t lParam);
