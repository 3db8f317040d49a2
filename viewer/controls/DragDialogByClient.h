// Moving a dialog by any point of its client area: called from a dialog's left-button press. Once the
// pointer has moved past the drag distance with the button held, the window follows it, by the whole
// way the pointer went since the press; where a program cannot place its windows (Wayland), the window
// system is asked to move it as if its title bar had been pressed. The drag ends on any button
// release, a lost mouse grab, or a modal window opening over it.
#pragma once

class QMouseEvent;
class QWidget;

void DragDialogByClient(QWidget* dialog, QMouseEvent* press);
