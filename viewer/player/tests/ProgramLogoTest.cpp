// The logo the viewer writes into its program folder is the one the video control shows, from
// whatever folder the program was started.

#include "ControlLibraryTest.h"
#include "platform/paths/PathParts.h"
#include "tools/testsupport/CoreHeaderBmp.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/player/CQuorinDlg.h"
#include "viewer/player/KelVadPlayer.h"

#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;

using ProgramLogoTest = playertest::ControlLibraryTest;

TEST_F(ProgramLogoTest, ControlShowsTheProgramFoldersLogoFromAnotherCurrentFolder) {
    // This test program's folder is its own (no other test runs from it): it is the program folder.
    std::string programFolder;
    GetModuleFolder(programFolder);
    const fs::path logo = fs::path(programFolder) / "LOGO_1.bmp";
    testsupport::WriteBytes(logo.string(), testsupport::CoreHeaderBmp(64, 36, [](int, int) {
                                return std::array<uint8_t, 3>{0x50, 0xA0, 0x30};
                            }));
    const fs::path previous = fs::current_path();
    const testsupport::ScratchDir elsewhere("logo_elsewhere");
    fs::current_path(elsewhere.Path());

    {
        CQuorinDlg dlg;
        dlg.OnInitDialog();
        dlg.show();
        ASSERT_TRUE(dlg.m_pPlayer->Exists());
        QWidget* video = dlg.m_pPlayer->Window();
        ASSERT_NE(video, nullptr);
        const QRgb logoColour = qRgb(0x30, 0xA0, 0x50);
        // Every pane of the split view shows the program folder's logo in its middle.
        const bool shown = testsupport::WaitFor(
            [&] {
                const QImage shot = video->grab().toImage();
                const int w = shot.width();
                const int h = shot.height();
                return w > 40 && h > 40 && shot.pixel(w / 4, h / 4) == logoColour &&
                       shot.pixel(3 * w / 4, 3 * h / 4) == logoColour;
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(shown);
    }
    fs::current_path(previous);
    fs::remove(logo);
}

} // namespace
