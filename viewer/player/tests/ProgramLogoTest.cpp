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
#include <system_error>
#include <utility>

namespace {

namespace fs = std::filesystem;

using ProgramLogoTest = playertest::ControlLibraryTest;

// The test changes two things outside its scratch folder: the process's current folder and a logo in
// the program folder. A failed assertion returns early, and later tests in this program must not see
// either, so both are put back on every way out.
class ProgramFolderRestorer {
public:
    explicit ProgramFolderRestorer(fs::path logo) : m_logo(std::move(logo)), m_previous(fs::current_path()) {}
    ~ProgramFolderRestorer() {
        std::error_code ignored;
        fs::current_path(m_previous, ignored);
        fs::remove(m_logo, ignored);
    }
    ProgramFolderRestorer(const ProgramFolderRestorer&) = delete;
    ProgramFolderRestorer& operator=(const ProgramFolderRestorer&) = delete;

private:
    fs::path m_logo;
    fs::path m_previous;
};

TEST_F(ProgramLogoTest, ControlShowsTheProgramFoldersLogoFromAnotherCurrentFolder) {
    // This test program's folder is its own (no other test runs from it): it is the program folder.
    std::string programFolder;
    GetModuleFolder(programFolder);
    const fs::path logo = fs::path(programFolder) / "LOGO_1.bmp";
    // Declared before the restorer, so the current folder leaves it before it is removed.
    const testsupport::ScratchDir elsewhere("logo_elsewhere");
    const ProgramFolderRestorer restorer(logo);
    testsupport::WriteBytes(logo.string(), testsupport::CoreHeaderBmp(64, 36, [](int, int) {
                                return std::array<uint8_t, 3>{0x50, 0xA0, 0x30};
                            }));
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
}

} // namespace
