#pragma once

#include <functional>

class QBoxLayout;
class QRadioButton;
class QWidget;

// An "Off" / "On" pair of radio buttons in a button group of their own, as the setup pages show the
// buzzer and the sound switch. Choice 0 is off, 1 is on.
struct OffOnRadios {
    QRadioButton* off = nullptr;
    QRadioButton* on = nullptr;

    // Makes the pair in parent (their group too), numbered offId and onId, and adds them to the row
    // in that order. picked gets the choice whenever the user (or Show) checks one of them.
    static OffOnRadios Make(QWidget* parent, QBoxLayout* row, int offId, int onId,
                            std::function<void(int)> picked);

    // Checks the button of the choice.
    void Show(int choice) const;
    void SetEnabled(bool enable) const;
};
