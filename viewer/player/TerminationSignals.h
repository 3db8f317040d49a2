#pragma once

#include <chrono>
#include <functional>

// A terminate, interrupt or hang-up signal ends the viewer the way closing its window does: every
// event loop returns, the main window and the video control inside it are released, and only then
// does the application object go. (The default action would end the process with the control's
// threads still running.)
//
// Signals that come together are one request: logging out of a desktop sends a hang-up and a
// terminate signal at once. The orderly end needs the UI thread's event loop, which a long load or a
// hang keeps from running. So a further signal once the first has waited kTerminationRepeatGap, or the
// first one when the loop has not taken it up within answerDeadline, ends the process at once by that
// signal's default action, as if no handler were there.
//
// The signals are blocked on every thread and taken by a thread of their own ("termsignals"): the UI
// thread may be stuck in the kernel (a card on a file system whose server does not answer), where no
// handler of its could run.

inline constexpr std::chrono::seconds kTerminationAnswerDeadline{5};
inline constexpr std::chrono::milliseconds kTerminationRepeatGap{1000};

// Call first thing in main, before the application object and any other thread (each thread inherits
// the blocked mask from the one that starts it): from here on a signal is a request to end, also one
// that comes while the rest of start-up runs. A signal the program was started with ignored (nohup
// ignores the hang-up) stays ignored.
void ListenForTerminationSignals(std::chrono::seconds answerDeadline = kTerminationAnswerDeadline);

// Call once, after the application object exists: its event loops take the request up, also one made
// before this call.
void AnswerTerminationSignalsInEventLoop();

// Whether a terminate, interrupt or hang-up signal has come.
bool TerminationRequested();

// Whether a request has come that nobody has taken up yet: its answer deadline runs.
bool TerminationAnswerDeadlineRuns();

// For start-up that ends on its own before any event loop runs: whether a request has come, and if
// so it is answered here, so that its deadline no longer runs while the program winds down.
bool AnswerTerminationRequestBeforeEventLoop();

// Runs spawn, which starts a child process, with the signals unblocked on the calling thread: a child
// inherits its starter's mask, and a program the viewer starts must end on a terminate signal.
void SpawnWithTerminationSignalsUnblocked(const std::function<void()>& spawn);
