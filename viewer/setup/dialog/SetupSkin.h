// The setup dialog's skinned controls, made in one place: the close button with its face bitmaps and
// the sheet's tab control with its white strip (the viewer's CxSkinButton and CWhiteTabCtrl).
#pragma once

class QAbstractButton;
class QTabWidget;
class QWidget;

// A push button whose face shows the bitmaps of the given resource numbers (normal, pressed, pointer
// over it; 0 for none), as large as its normal bitmap.
QAbstractButton* MakeSetupSkinButton(QWidget* parent, int normalBitmap, int pressedBitmap, int hoverBitmap);

// The sheet's tab control; the strip right of the tabs is white from x = stripLeft.
QTabWidget* MakeSetupTabControl(QWidget* parent, int stripLeft);
