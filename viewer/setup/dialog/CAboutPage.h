#pragma once

#include "SetupPageBase.h"

// The about page, the sheet's last tab: the viewer's name and version and two lines of notice. It
// reads and writes no file; its controls are made the first time its tab is chosen.
class CAboutPage : public SetupPageBase {
public:
    static constexpr const char* kVersion = "1.0.5_161116";

    explicit CAboutPage(QWidget* parent = nullptr);

protected:
    void OnInitDialog() override;
};
