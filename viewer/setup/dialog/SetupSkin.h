// The setup dialog's skinned controls, made in one place: the close button with its face bitmaps and
// the sheet's tab control with its white strip. Plain Qt widgets stand in for them here; the skinned
// classes replace these two functions' bodies and nothing else.
#pragma once

class QPushButton;
class QTabWidget;
class QWidget;

// A push button whose face shows the bitmaps of the given resource numbers (normal, pressed, pointer
// over it; 0 for none).
QPushButton* MakeSetupSkinButton(QWidget* parent, int normalBitmap, int pressedBitmap, int hoverBitmap);

// The sheet's tab control; the strip right of the tabs is white from x = stripLeft.
QTabWidget* MakeSetupTabControl(QWidget* parent, int stripLeft);
