// Moving a dialog by any point of its client area: called from a dialog's left-button press, it asks
// the window system to move the window as if its title bar had been pressed, or, where the window
// system cannot (the offscreen platform), follows the pointer itself until the button is released.
#pragma once

class QMouseEvent;
class QWidget;

void DragDialogByClient(QWidget* dialog, QMouseEvent* press);
