// Moving a dialog by any point of its client area: called from a dialog's left-button press. Once the
// pointer moves with the button held, it asks the window system to move the window as if its title bar
// had been pressed, or, where the window system cannot (the offscreen platform), follows the pointer
// itself. The drag ends on any button release, a lost mouse grab, or a modal window opening over it.
#pragma once

class QMouseEvent;
class QWidget;

void DragDialogByClient(QWidget* dialog, QMouseEvent* press);
