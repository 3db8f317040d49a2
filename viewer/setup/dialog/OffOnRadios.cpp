/*
 * Builds an exclusive Off/On radio pair and reports picks through a callback. Make names both
 * buttons and groups them so only one is checked at a time. It adds them to the row and turns each
 * button's change to checked into choice 0 or 1.
 */
#include "OffOnRadios.h"

#include "SetupText.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QRadioButton>

OffOnRadios OffOnRadios::Make(QWidget* parent, QBoxLayout* row, int offId, int onId,
                              std::function<void(int)> picked) {
    OffOnRadios pair;
    pair.off = Named(new QRadioButton(CaptionText("IDS_CAPTION_SETUP_OFF"), parent), offId);
    pair.on = Named(new QRadioButton(CaptionText("IDS_CAPTION_SETUP_ON"), parent), onId);
    auto* group = new QButtonGroup(parent);
    group->addButton(pair.off);
    group->addButton(pair.on);
    row->addWidget(pair.off);
    row->addWidget(pair.on);
    // Only the change to checked reports, so one pick calls picked once and not again for the
    // button being unchecked.
    QObject::connect(pair.off, &QRadioButton::toggled, parent, [picked](bool checked) {
        if (checked)
            picked(0);
    });
    QObject::connect(pair.on, &QRadioButton::toggled, parent, [picked](bool checked) {
        if (checked)
            picked(1);
    });
    return pair;
}

void OffOnRadios::Show(int choice) const {
    off->setChecked(choice == 0);
    on->setChecked(choice == 1);
}

void OffOnRadios::SetEnabled(bool enable) const {
    off->setEnabled(enable);
    on->setEnabled(enable);
}
