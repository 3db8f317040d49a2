// Where the viewer's own files live: the choice between the program folder and the user's folders by
// what lies in the program folder (links, owners, who may write), the user's folders from the
// environment, and a user's settings file that never starts from a file this user does not own.

#include "platform/paths/ViewerFiles.h"
#include "tools/testsupport/AsUser.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(ViewerFiles, TheChoiceOfHomeByTheProgramFoldersCopy) {
    using H = FileHome;
    struct Case {
        const char* what;
        ProgramCopy copy; // present, regular, ownedByUser, writable, folderWritable, othersMayWrite
        FileHome data;
        FileHome config;
    };
    const Case cases[] = {
        {"own and writable", {true, true, true, true, true}, H::ProgramFolder, H::ProgramFolder},
        {"another user's, writable (a shared folder)",
         {true, true, false, true, true, true},
         H::UserFolder,
         H::UserFolder},
        {"own and writable, but others may change it or its folder",
         {true, true, true, true, true, true},
         H::UserFolder,
         H::UserFolder},
        {"missing from a folder others may write",
         {false, false, false, true, true, true},
         H::UserFolder,
         H::UserFolder},
        {"a link in the file's place", {true, false, true, false, true}, H::UserFolder, H::UserFolder},
        {"another user's, not writable (an installed copy)",
         {true, true, false, false, false},
         H::UserFolder,
         H::UserFolder},
        {"own but not writable (a read-only mount)",
         {true, true, true, false, false},
         H::UserFolder,
         H::UserFolder},
        {"own and writable in a folder this user may not write",
         {true, true, true, true, false},
         H::ProgramFolder,
         H::UserFolder},
        {"missing from a folder this user may write",
         {false, false, false, true, true},
         H::ProgramFolder,
         H::ProgramFolder},
        {"missing from a folder this user may not write",
         {false, false, false, false, false},
         H::UserFolder,
         H::UserFolder},
        {"a folder in the file's place", {true, false, true, false, true}, H::UserFolder, H::UserFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DataFileHome(c.copy), c.data);
        EXPECT_EQ(ConfigFileHome(c.copy), c.config);
    }
}

// Sets an environment variable for one scope, then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(ViewerFiles, UserFoldersFollowXdgElseTheHomeFolder) {
    struct Case {
        const char* data;
        const char* config;
        std::string wantData, wantConfig;
    };
    const Case cases[] = {
        {nullptr, nullptr, "/home/driver/.local/share/Talvorix/", "/home/driver/.config/Talvorix/"},
        {"/xdg/data/", "/xdg/config", "/xdg/data/Talvorix/", "/xdg/config/Talvorix/"},
        {"relative", "", "/home/driver/.local/share/Talvorix/", "/home/driver/.config/Talvorix/"},
    };
    const ScopedEnv home("HOME", "/home/driver");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data ? c.data : "(unset)");
        const ScopedEnv data("XDG_DATA_HOME", c.data);
        const ScopedEnv config("XDG_CONFIG_HOME", c.config);
        const ViewerFolders folders = ViewerFolders::OfThisProcess();
        EXPECT_EQ(folders.userData, c.wantData);
        EXPECT_EQ(folders.userConfig, c.wantConfig);
        EXPECT_EQ(folders.program.back(), '/');
    }
}

class ViewerFilesOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        m_folders.program = m_dir.File("program") + "/";
        m_folders.userData = m_dir.File("home/.local/share/Talvorix") + "/";
        m_folders.userConfig = m_dir.File("home/.config/Talvorix") + "/";
        fs::create_directories(m_folders.program);
    }
    std::string ProgramConfig() const { return m_folders.program + kViewerConfigName; }
    std::string UserConfig() const { return m_folders.userConfig + kViewerConfigName; }

    testsupport::ScratchDir m_dir{"viewer-files"};
    ViewerFolders m_folders;
};

TEST_F(ViewerFilesOnDisk, OwnFilesStayInTheProgramFolder) {
    EXPECT_EQ(ViewerDataFile(m_folders, "map.html"), m_folders.program + "map.html");
    EXPECT_EQ(ViewerConfigFile(m_folders), ProgramConfig());
    testsupport::WriteWholeFile(ProgramConfig(), "[CAPTURE]\nSAVEPATH= /mine\n");
    EXPECT_EQ(ViewerConfigFile(m_folders), ProgramConfig());
    EXPECT_FALSE(fs::exists(m_folders.userConfig)) << "nothing is made for the user";
}

TEST_F(ViewerFilesOnDisk, AFolderInAFilesPlaceSendsItToTheUsersFolder) {
    fs::create_directory(m_folders.program + "Talvorix_string.ini");
    EXPECT_EQ(ViewerDataFile(m_folders, "Talvorix_string.ini"), m_folders.userData + "Talvorix_string.ini");
    EXPECT_EQ(ViewerDataFile(m_folders, "map.html"), m_folders.program + "map.html");
}

// What lies in the program folder, judged by its name: a link never counts as the file it points at,
// and a folder or file that a user other than this one and root may change is not the viewer's own;
// the reason is told apart, as the start-up note names it.
TEST_F(ViewerFilesOnDisk, TheProgramFoldersCopyIsJudgedByItsNameAndWhoMayChangeIt) {
    struct Case {
        const char* what;
        std::function<bool(const fs::path& program, const fs::path& elsewhere)> before; // false: not here
        std::string name;
        FileHome data;
        FileHome config;
        unsigned dataProblems;
        unsigned configProblems;
    };
    using H = FileHome;
    const auto file = [](const fs::path& p, mode_t mode) {
        testsupport::WriteWholeFile(p, "bytes");
        return ::chmod(p.c_str(), mode) == 0;
    };
    const Case cases[] = {
        {"own file, folder only its owner may write",
         [&](const fs::path& p, const fs::path&) { return file(p / "map.html", 0644); }, "map.html",
         H::ProgramFolder, H::ProgramFolder, 0, 0},
        {"link to a file of the user's",
         [&](const fs::path& p, const fs::path& e) {
             fs::create_symlink(e / "mine", p / "map.html");
             return true;
         },
         "map.html", H::UserFolder, H::UserFolder, kCopyIsLink, kCopyIsLink},
        {"own file its group may write",
         [&](const fs::path& p, const fs::path&) { return file(p / "map.html", 0664); }, "map.html",
         H::UserFolder, H::UserFolder, kOthersMayChangeCopy, kOthersMayChangeCopy},
        {"folder its group may write",
         [&](const fs::path& p, const fs::path&) { return ::chmod(p.c_str(), 0775) == 0; }, "map.html",
         H::UserFolder, H::UserFolder, kOthersMayChangeCopy, kOthersMayChangeCopy},
        {"folder its group may write, file there",
         [&](const fs::path& p, const fs::path&) {
             return file(p / "map.html", 0644) && ::chmod(p.c_str(), 0775) == 0;
         },
         "map.html", H::UserFolder, H::UserFolder, kOthersMayChangeCopy, kOthersMayChangeCopy},
        {"file below the folder, missing", [](const fs::path&, const fs::path&) { return true; },
         "leaflet/leaflet.css", H::ProgramFolder, H::ProgramFolder, 0, 0},
        {"link in place of a folder on the way",
         [](const fs::path& p, const fs::path& e) {
             fs::create_symlink(e, p / "leaflet");
             return true;
         },
         // The folder the settings file would be replaced in is none here: it is not writable either.
         "leaflet/leaflet.css", H::UserFolder, H::UserFolder, kCopyIsLink, kCopyIsLink | kCopyNotWritable},
        {"a folder on the way others may write",
         [](const fs::path& p, const fs::path&) {
             fs::create_directory(p / "leaflet");
             return ::chmod((p / "leaflet").c_str(), 0777) == 0;
         },
         "leaflet/leaflet.css", H::UserFolder, H::UserFolder, kOthersMayChangeCopy, kOthersMayChangeCopy},
        {"another user's file",
         [&](const fs::path& p, const fs::path&) {
             return file(p / "map.html", 0644) && ::geteuid() == 0 &&
                    ::chown((p / "map.html").c_str(), 65533, 65533) == 0;
         },
         "map.html", H::UserFolder, H::UserFolder, kOthersMayChangeCopy, kOthersMayChangeCopy | kCopyIsAnotherUsers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir("viewer-files-judged");
        const fs::path program = dir.Path() / "program";
        const fs::path elsewhere = dir.Path() / "elsewhere";
        fs::create_directories(program);
        fs::create_directories(elsewhere);
        ::chmod(program.c_str(), 0755);
        testsupport::WriteWholeFile(elsewhere / "mine", "the user's own");
        if (!c.before(program, elsewhere)) {
            std::cout << "skipped (needs root): " << c.what << "\n";
            continue;
        }
        const std::string folder = program.string() + "/";
        const ProgramCopy copy = LookAtProgramCopy(folder, c.name);
        EXPECT_EQ(DataFileHome(copy), c.data);
        EXPECT_EQ(ConfigFileHome(copy), c.config);
        EXPECT_EQ(DataFileProblems(copy), c.dataProblems);
        EXPECT_EQ(ConfigFileProblems(copy), c.configProblems);
        EXPECT_EQ(testsupport::ReadWholeFile(elsewhere / "mine"), "the user's own");
    }
}

// A settings file beside the program that this user does not own: this user's settings file is
// their own, and nothing of the other's file is taken into it. The user's file starts from the
// program's built-in one when start-up makes it; choosing it makes and reads nothing.
TEST(ViewerFilesOfAnotherUser, ASettingsFileThisUserDoesNotOwnIsNeverTakenUp) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of other users need root";
    struct Case {
        const char* what;
        uid_t owner;  // of the program folder's settings file
        uid_t reader; // the user who starts the viewer
    };
    const Case cases[] = {
        {"root's file, read by a normal user", 0, 65534},
        {"another user's file, read by a normal user", 65533, 65534},
        {"another user's file, read by root", 65533, 0},
    };
    const std::string theirs =
        "[GENERAL]\nOPENFOLDERPATH= /media/theirs\n[CAPTURE]\nSAVEPATH= /home/them/pics\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::ScratchDirForUser dir("viewer-files-user", c.reader, c.reader);
        if (dir.Path().empty())
            GTEST_SKIP() << dir.SkipReason();
        ViewerFolders folders;
        folders.program = (dir.Path() / "program").string() + "/";
        folders.userData = (dir.Path() / "home/.local/share/Talvorix").string() + "/";
        folders.userConfig = (dir.Path() / "home/.config/Talvorix").string() + "/";
        fs::create_directories(folders.program);
        fs::create_directories(dir.Path() / "home");
        ASSERT_EQ(::chown((dir.Path() / "home").c_str(), c.reader, c.reader), 0);
        const std::string programCopy = folders.program + kViewerConfigName;
        testsupport::WriteWholeFile(programCopy, theirs);
        ASSERT_EQ(::chown(programCopy.c_str(), c.owner, c.owner), 0);
        const std::string userCopy = folders.userConfig + kViewerConfigName;
        const int status =
            testsupport::AsUser(c.reader, [&] { return ViewerConfigFile(folders) == userCopy ? 0 : 1; });
        ASSERT_NE(status, 126) << "could not become the user";
        EXPECT_EQ(status, 0) << "the program folder's copy was chosen";
        EXPECT_FALSE(fs::exists(userCopy)) << testsupport::ReadWholeFile(userCopy);
        EXPECT_EQ(testsupport::ReadWholeFile(programCopy), theirs);
    }
}

// Choosing the user's settings file makes nothing: the folder is made by the first writer (start-up).
TEST_F(ViewerFilesOnDisk, ChoosingTheUsersSettingsFileMakesNothing) {
    m_folders.program = m_dir.File("no-such-program") + "/";
    EXPECT_EQ(ViewerConfigFile(m_folders), UserConfig());
    EXPECT_FALSE(fs::exists(m_folders.userConfig));
    EXPECT_EQ(ViewerDataFile(m_folders, "LOGO_1.bmp"), m_folders.userData + "LOGO_1.bmp");
}

// A pipe by the settings file's name is neither used nor read (a read would wait for a writer).
TEST_F(ViewerFilesOnDisk, APipeInTheSettingsFilesPlaceIsNotRead) {
    ASSERT_EQ(::mkfifo(ProgramConfig().c_str(), 0666), 0);
    EXPECT_EQ(ViewerConfigFile(m_folders), UserConfig());
    EXPECT_FALSE(fs::exists(UserConfig()));
}

} // namespace
