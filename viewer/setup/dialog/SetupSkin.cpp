#include "SetupSkin.h"

#include <QPushButton>
#include <QTabWidget>

QPushButton* MakeSetupSkinButton(QWidget* parent, int /*normalBitmap*/, int /*pressedBitmap*/,
                                 int /*hoverBitmap*/) {
    auto* button = new QPushButton(QStringLiteral("\u00D7"), parent);
    button->setFlat(true);
    return button;
}

QTabWidget* MakeSetupTabControl(QWidget* parent, int stripLeft) {
    auto* tabs = new QTabWidget(parent);
    tabs->setProperty("stripLeft", stripLeft);
    return tabs;
}
