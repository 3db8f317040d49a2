// Where the viewer's own files live: the choice between the program folder and the user's folders,
// the user's folders from the environment, and the user's settings file seeded from the program
// folder's copy.

#include "platform/paths/ViewerFiles.h"
#include "tools/testsupport/FileBytes.h"
#include "tools/testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(ViewerFiles, TheChoiceOfHomeByTheProgramFoldersCopy) {
    using H = FileHome;
    struct Case {
        const char* what;
        ProgramCopy copy; // present, regular, ownedByUser, writable, folderWritable
        FileHome data;
        FileHome config;
    };
    const Case cases[] = {
        {"own and writable", {true, true, true, true, true}, H::ProgramFolder, H::ProgramFolder},
        {"another user's, writable (a shared folder)",
         {true, true, false, true, true},
         H::ProgramFolder,
         H::UserFolder},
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

// Another user's settings beside the program: this user gets a copy of their own, made once from
// it, and what this user then writes never reaches the other user's file.
TEST_F(ViewerFilesOnDisk, AnotherUsersSettingsFileIsCopiedForThisUserOnce) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const std::string theirs =
        "[GENERAL]\nOPENFOLDERPATH= /media/theirs\n[CAPTURE]\nSAVEPATH= /home/them/pics\n";
    testsupport::WriteWholeFile(ProgramConfig(), theirs);
    ASSERT_EQ(::chown(ProgramConfig().c_str(), 65534, 65534), 0);

    EXPECT_EQ(ViewerConfigFile(m_folders), UserConfig());
    EXPECT_EQ(testsupport::ReadWholeFile(UserConfig()), theirs);
    struct stat st {};
    ASSERT_EQ(::stat(m_folders.userConfig.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    testsupport::WriteWholeFile(UserConfig(), "[CAPTURE]\nSAVEPATH= /root/mine\n");
    EXPECT_EQ(ViewerConfigFile(m_folders), UserConfig());
    EXPECT_EQ(testsupport::ReadWholeFile(UserConfig()), "[CAPTURE]\nSAVEPATH= /root/mine\n") << "seeded once";
    EXPECT_EQ(testsupport::ReadWholeFile(ProgramConfig()), theirs);
    // The data files are the same for every user: a shared folder keeps them.
    EXPECT_EQ(ViewerDataFile(m_folders, "map.html"), m_folders.program + "map.html");
}

// Without a program folder copy to seed from, the user's folder is made and the file left to its
// first writer.
TEST_F(ViewerFilesOnDisk, NothingToSeedFromLeavesTheFileToItsFirstWriter) {
    m_folders.program = m_dir.File("no-such-program") + "/";
    EXPECT_EQ(ViewerConfigFile(m_folders), UserConfig());
    EXPECT_TRUE(fs::is_directory(m_folders.userConfig));
    EXPECT_FALSE(fs::exists(UserConfig()));
    EXPECT_EQ(ViewerDataFile(m_folders, "LOGO_1.bmp"), m_folders.userData + "LOGO_1.bmp");
}

// A pipe by the settings file's name is neither used nor read (a read would wait for a writer).
TEST_F(ViewerFilesOnDisk, APipeInTheSettingsFilesPlaceIsNotRead) {
    ASSERT_EQ(::mkfifo(ProgramConfig().c_str(), 0666), 0);
    EXPECT_EQ(ViewerConfigFile(m_folders), UserConfig());
    EXPECT_FALSE(fs::exists(UserConfig()));
}

} // namespace
