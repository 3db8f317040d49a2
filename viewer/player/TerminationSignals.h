#pragma once

#include <chrono>

// A terminate, interrupt or hang-up signal ends the viewer the way closing its window does: every
// event loop returns, the main window and the video control inside it are released, and only then
// does the application object go. (The default action would end the process with the control's
// threads still running.)
//
// The orderly end needs the UI thread's event loop, which a long load or a hang keeps from running.
// So a second such signal, or the first one when the loop has not taken it up within answerDeadline,
// ends the process at once by that signal's default action, as if no handler were there.
//
// Call once, after the application object exists.
inline constexpr std::chrono::seconds kTerminationAnswerDeadline{5};
void EndOnTerminationSignals(std::chrono::seconds answerDeadline = kTerminationAnswerDeadline);
