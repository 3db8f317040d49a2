// An installed copy: the program in a folder its user may not write (as root, the user nobody and a
// root-owned folder; otherwise this user and a folder without write permission), beside the
// installer's settings file. This test program is linked into such a folder with the control library
// and started again there as that user, with a home folder of its own; that run does what the viewer
// does at start-up, opens the main window, and checks the captions, the map page, that the user's
// settings start from the built-in file, the setup dialog's OK and a capture, then the installer's own
// capture folder, which that user may not write, typed into the setup: OK says why, and a capture
// gives the reason and saves into the user's default folder.

#include "platform/com/HResult.h"
#include "platform/ini/CIniFile.h"
#include "platform/paths/PathParts.h"
#include "platform/paths/ViewerFiles.h"
#include "platform/qt/ViewerDialogs.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/QtTestApp.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/controls/CxSkinButton.h"
#include "viewer/player/CQuorinDlg.h"
#include "viewer/player/KelVadPlayer.h"
#include "viewer/player/ProgramFolderFiles.h"
#include "viewer/player/widgets/GPSMap.h"
#include "viewer/recording/Captions.h"
#include "viewer/setup/dialog/CSettingDialog.h"
#include "viewer/setup/dialog/CSetupPage.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVariant>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Set in the run as the other user: the scratch folder that holds program/, home/ and card/.
constexpr const char* kRunVariable = "OSTRAKEL_INSTALLED_COPY_DIR";
constexpr const char* kControlLibrary = "kelvad_vorlanth.so";
// The installer's own capture folder, in the scratch folder.
constexpr std::string_view kInstallersOwn = "installers-own-pictures";

// The web engine wants OpenGL contexts shared, set before the application exists.
const bool kShareGlContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();
[[maybe_unused]] auto* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtTestApp<QApplication>);

// A copy of the test card the other user may read.
void CopyReadable(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive);
    fs::permissions(to, fs::perms(0755));
    for (const auto& entry : fs::recursive_directory_iterator(to)) {
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
    }
}

void LinkOrCopy(const fs::path& from, const fs::path& to) {
    std::error_code linkError;
    fs::create_hard_link(from, to, linkError);
    if (linkError) {
        fs::copy_file(from, to);
        fs::permissions(to, fs::perms(0755));
    }
}

// A sanitizer's options with its suppressions file copied where the other user may read it (the
// checkout may be closed to that user).
std::string ReachableSanitizerOptions(const std::string& entry, const fs::path& dir) {
    const std::string key = "suppressions=";
    const size_t at = entry.find(key);
    if (at == std::string::npos) {
        return entry;
    }
    const size_t begin = at + key.size();
    const size_t end = std::min(entry.find(':', begin), entry.size());
    const fs::path copy = dir / (entry.substr(0, entry.find('=')) + ".supp");
    std::error_code ec;
    fs::copy_file(entry.substr(begin, end - begin), copy, fs::copy_options::overwrite_existing, ec);
    fs::permissions(copy, fs::perms(0644), ec);
    return entry.substr(0, begin) + copy.string() + entry.substr(end);
}

// The other user's run, from the main test: a child that drops to the user (as root) and starts this
// program from the program folder with only this test selected. Answers its exit status, or -1.
int RunAs(uid_t uid, gid_t gid, const fs::path& dir, const fs::path& output) {
    const std::string program = (dir / "program" / fs::path(GetModulePath()).filename()).string();
    const std::vector<std::string> args = {program, "--gtest_filter=InstalledCopy.AnotherUsersRun"};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "_OPTIONS") == 0) {
            env.push_back(ReachableSanitizerOptions(entry, dir));
        } else if (name != "HOME" && name.rfind("XDG_", 0) != 0 && name != "GTEST_OUTPUT" &&
                   name != "OSTRAKEL_REGISTRY_DIR") {
            env.push_back(entry);
        }
    }
    env.push_back("HOME=" + (dir / "home").string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir / "home" / "runtime").string());
    env.push_back("TMPDIR=" + (dir / "home" / "tmp").string());
    env.push_back(std::string(kRunVariable) + "=" + dir.string());
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        return -1;
    }
    const bool drop = ::geteuid() != uid;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (drop && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                     ::setresuid(uid, uid, uid) != 0)) {
            _exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(out);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(InstalledCopy, AnotherUserGetsTheirOwnFilesAndSettings) {
    if (std::getenv(kRunVariable) != nullptr) {
        GTEST_SKIP() << "this is the other user's run";
    }
    const bool asRoot = ::geteuid() == 0;
    const uid_t uid = asRoot ? 65534 : ::geteuid();
    const gid_t gid = asRoot ? 65534 : ::getegid();
    // The installer's own capture folder lies below it, and the setup page takes no folder longer than
    // the settings file keeps.
    const testsupport::ScratchDirForUser dir("ic", uid, gid, CIniFile::kMaxWriteChars - 2 - kInstallersOwn.size());
    if (dir.Path().empty()) {
        GTEST_SKIP() << dir.SkipReason();
    }
    // The program folder as an installer leaves it: the program, its control library and the settings
    // file of whoever installed it, none of it for this user to write.
    const fs::path program = dir.Path() / "program";
    fs::create_directories(program);
    LinkOrCopy(GetModulePath(), program / fs::path(GetModulePath()).filename());
    fs::copy_file(KELVAD_VORLANTH_SO, program / kControlLibrary);
    fs::permissions(program / kControlLibrary, fs::perms(0755));
    const std::string installersSettings =
        "[GENERAL]\nOPENFOLDERPATH= /media/installer\n[CAPTURE]\nSAVEPATH= " +
        (dir.Path() / "installers-pictures").string() + "\n";
    testsupport::WriteWholeFile(program / kViewerConfigName, installersSettings);
    fs::permissions(program / kViewerConfigName, fs::perms(0644));
    fs::permissions(program, asRoot ? fs::perms(0755) : fs::perms(0555));

    const fs::path home = dir.Path() / "home";
    for (const fs::path& f : {home, home / "runtime", home / "tmp"}) {
        fs::create_directories(f);
        fs::permissions(f, fs::perms(0700));
        ASSERT_EQ(::chown(f.c_str(), uid, gid), 0);
    }
    CopyReadable(fs::path(OSTRAKEL_BINARY_DIR) / "testcards" / "player", dir.Path() / "card");
    // The installer's own capture folder, there but not for that user to write.
    const fs::path installersOwn = dir.Path() / kInstallersOwn;
    fs::create_directories(installersOwn);
    fs::permissions(installersOwn, asRoot ? fs::perms(0755) : fs::perms(0555));

    const fs::path output = dir.Path() / "run.txt";
    const int status = RunAs(uid, gid, dir.Path(), output);
    fs::permissions(program, fs::perms(0755));
    EXPECT_EQ(status, 0) << (status == 126 ? "could not become the other user\n" : "")
                         << testsupport::ReadWholeFile(output);
    // Nothing of that run reached the program folder; the installer's settings are as they were.
    EXPECT_EQ(testsupport::ReadWholeFile(program / kViewerConfigName), installersSettings);
    for (const char* name : {"map.html", "Talvorix_string.ini", "LOGO_1.bmp"}) {
        EXPECT_FALSE(fs::exists(program / name)) << name;
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "installers-pictures"));
    fs::permissions(installersOwn, fs::perms(0755));
    EXPECT_TRUE(fs::is_empty(installersOwn));
}

// The other user's run: start-up's files, the main window's captions and map page, the setup dialog's
// OK and a capture, all with this user's own folders.
TEST(InstalledCopy, AnotherUsersRun) {
    const char* dirVariable = std::getenv(kRunVariable);
    if (dirVariable == nullptr) {
        GTEST_SKIP() << "runs only as the other user, started by AnotherUserGetsTheirOwnFilesAndSettings";
    }
    const fs::path dir = dirVariable;
    const fs::path home = dir / "home";
    const std::string data = (home / ".local/share/Talvorix").string() + "/";
    const std::string config = (home / ".config/Talvorix/Talvorix_config.ini").string();
    std::string programFolder;
    GetModuleFolder(programFolder);
    ASSERT_EQ(programFolder, (dir / "program").string() + "/");
    ASSERT_NE(::access(programFolder.c_str(), W_OK), 0)
        << "the program folder must not be this user's to write";

    // The setup dialog given a settings file of its own makes nothing in the user's folders.
    {
        CSettingDialog given("", nullptr);
        given.SetViewerConfigPath((home / "given.ini").string());
        given.OnInitDialog();
        EXPECT_EQ(given.CapturePath(), [] {
            std::string folder;
            GetDefaultCaptureFolder(folder);
            return folder;
        }());
    }
    EXPECT_FALSE(fs::exists(home / ".config/Talvorix")) << "the setup dialog made the user's settings folder";

    // Start-up, as the viewer does it: the files go to this user's folders, and it is said where.
    const ViewerFolders folders = ViewerFolders::OfThisProcess();
    const ProgramFolderReport report = PrepareProgramFolder(folders, BuiltInProgramFolderResources());
    EXPECT_EQ(report.mapPage, FileAction::Written);
    EXPECT_EQ(report.languageTable, FileAction::Written);
    EXPECT_EQ(report.languageTablePath, data + "Talvorix_string.ini");
    EXPECT_EQ(report.configFilePath, config);
    // The installer's settings file is not this user's: the user's starts as the built-in one.
    EXPECT_EQ(report.configFile, FileAction::Written);
    EXPECT_EQ(testsupport::ReadWholeFile(config), " ");
    EXPECT_EQ(report.logoPath, data + "LOGO_1.bmp");
    EXPECT_EQ(report.logo, FileAction::Written);
    const std::string note = DescribeUserFiles(folders, report);
    EXPECT_NE(note.find(data + " (map.html, Talvorix_string.ini, LOGO_1.bmp)"), std::string::npos) << note;

    // The control library beside the program, registered in this user's own registry.
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("OSTRAKEL_REGISTRY_DIR", (home / "registry").c_str(), 1);
    void* library = ::dlopen((programFolder + kControlLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    using ExportFn = HRESULT (*)();
    ASSERT_EQ(reinterpret_cast<ExportFn>(::dlsym(library, "DllRegisterServer"))(), S_OK);

    std::vector<std::string> boxes;
    SetMessageBoxHook([&boxes](QWidget*, const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    });
    // Ends the hook before the boxes go, and after the window (declared below) has gone.
    struct HookEnd {
        ~HookEnd() { SetMessageBoxHook({}); }
    } hookEnd;
    auto dlg = std::make_unique<CQuorinDlg>();
    dlg->OnInitDialog();
    dlg->show();
    ASSERT_TRUE(dlg->m_pPlayer->Exists());

    // Captions come from the language table in this user's folder.
    EXPECT_EQ(GetIniFile("").Path(), data + "Talvorix_string.ini");
    for (const auto& [id, key] : {std::pair{mainwin::kIdSetup, "IDS_CAPTION_TOOLTIP_SETUP"},
                                  std::pair{mainwin::kIdCapture, "IDS_CAPTION_TOOLTIP_CAPTURE"}}) {
        const std::string tip = dlg->Button(id)->toolTip().toStdString();
        EXPECT_NE(tip, "N/A") << key;
        EXPECT_EQ(tip, BuiltInCaption(key).value_or("(missing)")) << key;
    }

    // The map view is given this user's copy of the page, and the page's script runs.
    auto* map = dlg->findChild<GPSMap*>();
    ASSERT_NE(map, nullptr);
    // The answers may come after this test body has ended (the page answers its pending calls when
    // it goes): they write into a value they share.
    const auto scriptKind = std::make_shared<QString>();
    const bool loaded = testsupport::WaitFor(
        [&] {
            map->page()->runJavaScript(QStringLiteral("typeof setPos"),
                                       [scriptKind](const QVariant& v) { *scriptKind = v.toString(); });
            return *scriptKind == QLatin1String("function");
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(loaded) << "the page's script never ran: " << scriptKind->toStdString();
    const std::string page = map->url().toLocalFile().toStdString();
    EXPECT_EQ(page, data + "map.html");
    EXPECT_EQ(::access(page.c_str(), R_OK), 0);
    EXPECT_EQ(::access((data + "leaflet/leaflet.min.js").c_str(), R_OK), 0);

    // The setup dialog, as show runs it, with a capture folder typed and OK pressed: whether it closed.
    const auto setUpCaptureFolder = [](const std::string& folder, const std::function<void()>& show) {
        bool closed = false;
        testsupport::WhenModal([&](QWidget* w) {
            auto* setup = dynamic_cast<CSettingDialog*>(w);
            if (setup == nullptr) {
                // Closed, or the test would wait for it to its time-out.
                ADD_FAILURE() << "another window came before the setup dialog: " << w->metaObject()->className();
                if (auto* other = qobject_cast<QDialog*>(w)) {
                    other->reject();
                }
                return;
            }
            setup->ViewerPage()->findChild<QLineEdit*>("id1024")->setText(QString::fromStdString(folder));
            if (!setup->ViewerPage()->IsCapturePathAccepted()) {
                ADD_FAILURE() << folder
                              << " is not a folder the setup page takes (too long, or not on a local disk)";
                setup->reject();
                return;
            }
            QTest::mouseClick(setup->findChild<QPushButton*>("id1027"), Qt::LeftButton); // OK
            closed = !setup->isVisible();
            if (!closed) {
                setup->reject();
            }
        });
        show();
        return closed;
    };

    // Setup OK stores this user's capture folder in this user's settings file and closes.
    const std::string pictures = (home / "p").string();
    EXPECT_TRUE(setUpCaptureFolder(pictures, [&dlg] { dlg->ShowSetupDialog(); })) << "Setup OK left the dialog open";
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_NE(testsupport::ReadWholeFile(config).find("SAVEPATH= " + pictures), std::string::npos)
        << testsupport::ReadWholeFile(config);
    EXPECT_EQ(testsupport::ReadWholeFile(config).find("/media/installer"), std::string::npos)
        << "nothing of the installer's settings reaches the user's";
    EXPECT_EQ(dlg->CaptureFolder(), pictures);

    // A capture of the playing card goes to that folder.
    ASSERT_TRUE(dlg->OpenPath((dir / "card").string()));
    std::vector<uint8_t> buffer(static_cast<size_t>(KelVadPlayer::kSnapshotCapacity));
    const bool shown = testsupport::WaitFor(
        [&] {
            int32_t w = 0, h = 0, bpp = 0;
            return dlg->m_playState == kStatePlaying &&
                   dlg->m_pPlayer->vms_getsnapshot(buffer.data(), &w, &h, &bpp) == 0 && w > 0;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(shown) << "no picture";
    dlg->OnBnClickedPlay(); // pause
    boxes.clear();
    QTest::mouseClick(dlg->Button(mainwin::kIdCapture), Qt::LeftButton);
    std::vector<fs::path> captured;
    if (fs::is_directory(pictures)) {
        for (const auto& entry : fs::directory_iterator(pictures)) {
            captured.push_back(entry.path());
        }
    }
    ASSERT_EQ(captured.size(), 1u) << (boxes.empty() ? std::string() : boxes.front());
    EXPECT_EQ(captured[0].extension(), ".bmp");
    EXPECT_GT(fs::file_size(captured[0]), 54u);

    // The installer's own capture folder typed into the setup (as the window runs it with no card open:
    // the card, the installer's, is not this user's to write): it is there, but this user may not
    // write it either. OK stores it and says why no picture can go there.
    const std::string theirs = (dir / kInstallersOwn).string();
    const std::string reason = "Cannot create a file in " + theirs + ": " + std::strerror(EACCES);
    boxes.clear();
    EXPECT_TRUE(setUpCaptureFolder(theirs, [&dlg] { CSettingDialog::Run(dlg.get(), std::string(), dlg->ConfigFilePath()); }))
        << "Setup OK left the dialog open";
    EXPECT_EQ(boxes, std::vector<std::string>{reason});
    EXPECT_EQ(dlg->CaptureFolder(), theirs);
    // A capture there gives the reason and offers this user's default folder; OK (the hook's answer)
    // saves the picture there, and the settings keep the folder typed.
    std::string defaultFolder;
    GetDefaultCaptureFolder(defaultFolder);
    boxes.clear();
    QTest::mouseClick(dlg->Button(mainwin::kIdCapture), Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 2u) << (boxes.empty() ? std::string() : boxes.front());
    const std::string offer = "\r\n\r\nThe picture could not be saved.\r\n" + reason +
                              "\r\n\r\nSave the picture in your default folder instead?\r\n" + defaultFolder;
    EXPECT_EQ(boxes[0].rfind(theirs + "/", 0), 0u) << boxes[0];
    ASSERT_GE(boxes[0].size(), offer.size());
    EXPECT_EQ(boxes[0].substr(boxes[0].size() - offer.size()), offer) << boxes[0];
    EXPECT_EQ(boxes[1].rfind(defaultFolder + "/", 0), 0u) << boxes[1];
    std::vector<fs::path> saved;
    if (fs::is_directory(defaultFolder)) {
        for (const auto& entry : fs::directory_iterator(defaultFolder)) {
            saved.push_back(entry.path());
        }
    }
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].extension(), ".bmp");
    EXPECT_EQ(dlg->CaptureFolder(), theirs);
}

} // namespace
