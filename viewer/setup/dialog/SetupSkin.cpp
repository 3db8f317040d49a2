#include "SetupSkin.h"

#include "viewer/controls/CWhiteTabCtrl.h"
#include "viewer/controls/CxSkinButton.h"

#include <QTabWidget>

namespace {

// A tab widget whose tab bar is the white-strip tab control (QTabWidget takes its bar only from a
// subclass).
class WhiteTabWidget : public QTabWidget {
public:
    WhiteTabWidget(QWidget* parent, int stripLeft) : QTabWidget(parent) {
        auto* bar = new CWhiteTabCtrl(this);
        bar->SetStripLeft(stripLeft);
        setTabBar(bar);
    }
};

} // namespace

QAbstractButton* MakeSetupSkinButton(QWidget* parent, int normalBitmap, int pressedBitmap, int hoverBitmap) {
    auto* button = new CxSkinButton(parent);
    button->SetSkinBitmaps(static_cast<unsigned>(normalBitmap), static_cast<unsigned>(pressedBitmap),
                           static_cast<unsigned>(hoverBitmap), 0);
    return button;
}

QTabWidget* MakeSetupTabControl(QWidget* parent, int stripLeft) {
    return new WhiteTabWidget(parent, stripLeft);
}
