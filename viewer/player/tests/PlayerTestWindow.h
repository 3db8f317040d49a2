// Test support for the main window with the real control library on the offscreen platform: the
// library registered in a registry of the test's own, a window made and shown per test, the pictures
// the control is handed counted by channel, and message boxes answered and kept.
#pragma once

#include "ControlLibraryTest.h"
#include "platform/qt/ViewerDialogs.h"
#include "tools/testsupport/MessageBoxes.h"
#include "tools/testsupport/QtTestApp.h"
#include "viewer/controls/CxSkinButton.h"
#include "viewer/player/BlankH264Frame.h"
#include "viewer/player/CQuorinDlg.h"
#include "viewer/player/KelVadPlayer.h"
#include "viewer/player/widgets/GPSMap.h"
#include "viewer/recording/tests/InstallLanguageTable.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include <array>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace playertest {

using testsupport::MessageBoxes;

class PlayerWindowTest : public ControlLibraryTest {
protected:
    static void SetUpTestSuite() {
        testsupport::InstallLanguageTable();
        ControlLibraryTest::SetUpTestSuite();
    }

    void SetUp() override {
        m_dlg = std::make_unique<CQuorinDlg>();
        m_dlg->OnInitDialog();
        m_dlg->show();
        ASSERT_TRUE(m_dlg->m_pPlayer->Exists());
        // The map page is left alone: the machine's network state is no part of these tests.
        for (GPSMap* map : m_dlg->findChildren<GPSMap*>()) {
            map->SetConnectedProbe([] { return false; });
        }
        m_dlg->m_pPlayer->streamObserver = [this](const KelVadPlayer::StreamCall& c) {
            if (c.result == -1 || c.audio || c.channel < 0 || c.channel > 3) {
                return;
            }
            if (c.data == kBlankH264Frame) {
                ++m_blankFrames;
                return;
            }
            ++m_pictures[static_cast<size_t>(c.channel)];
        };
    }
    void TearDown() override { m_dlg.reset(); }

    // Waits until the control has been handed more pictures on channel 0 than now.
    bool WaitForMorePictures(int more = 4) {
        const int target = m_pictures[0] + more;
        return testsupport::WaitFor([&] { return m_pictures[0] >= target; }, std::chrono::seconds(60));
    }

    std::string TextOf(int id) const { return m_dlg->Text(id)->text().toStdString(); }
    std::unique_ptr<CQuorinDlg> m_dlg;
    MessageBoxes m_boxes;
    std::array<int, 4> m_pictures{};
    int m_blankFrames = 0;
};

} // namespace playertest
