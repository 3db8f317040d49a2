#pragma once

// A terminate, interrupt or hang-up signal ends the viewer the way closing its window does: every
// event loop returns, the main window and the video control inside it are released, and only then
// does the application object go. (The default action would end the process with the control's
// threads still running.) Call once, after the application object exists.
void EndOnTerminationSignals();
