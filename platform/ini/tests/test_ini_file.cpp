/*
 * Exercises CIniFile's static ReadEntry and WriteEntry against real files in a fresh temporary
 * folder for each test. It checks reads in 8-bit, UTF-8-with-mark and UTF-16LE files, the length
 * cuts on read and write, and rewrites that change only one line. It also checks how missing,
 * linked, read-only, oversized or foreign-owned files are handled. SetUp creates the folder and
 * TearDown removes it, so every test starts empty; Write lays down raw bytes, Contents returns
 * them unchanged, and Read wraps ReadEntry so a case compares one string. Cases that give files to
 * another user need root and skip themselves or run narrower without it.
 */
#include "platform/ini/CIniFile.h"
#include "platform/paths/TextConversion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Puts the bytes FF FE, the UTF-16 little-endian byte order mark, before textconv's UTF-16LE form
// of the text, so a file built this way is recognised by its mark.
std::string Utf16(const std::string& utf8) {
    return "\xFF\xFE" + textconv::Utf8ToUtf16Le(utf8);
}

class IniFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ini_test_XXXXXX").string();
        // mkdtemp fills in the six X's inside the buffer it is given and creates the folder there,
        // which is why it gets the string's writable data rather than a copy.
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override {
        // The error_code overload reports a failed removal instead of throwing, so cleanup never
        // aborts the run.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        // Binary mode keeps CR LF and encoding marks exactly as given; the temporary stream closes
        // at the end of the statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Reads the file byte for byte in binary mode, so expectations can include CR and encoding
    // marks; a file that cannot be opened gives an empty string.
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::string Read(const std::string& path, const char* def, const std::string& section,
                            const std::string& key) {
        // Starting from "stale" makes a case fail if ReadEntry ever leaves its output untouched
        // instead of storing a value, the default or "N/A".
        std::string out = "stale";
        CIniFile::ReadEntry(def, out, CIniFile(path), section, key);
        return out;
    }
    // Folder made by SetUp; every path a test writes lies inside it.
    fs::path dir_;
};

// The recorder's settings file: 8-bit, LF, keys padded so '=' stands in column 32.
const std::string kSetupIni = "[SYSTEM]\n"
                              "TIMEZONE                       = GMT+09:00\n"
                              "MODEL                          = PELVARN-PX\n"
                              "\n"
                              "[GSENSOR]\n"
                              "PARKING_X                      = 5\n"
                              "DRIVER                         = \n"
                              "NAME = 'quoted value'\n"
                              "EMPTYQUOTES = \"\"\n"
                              "HALFQUOTE = \"open\n"
                              "DUP = first\n"
                              "dup = second\n"
                              "\n";

// The language table: UTF-16LE with its mark, CR LF, KEY = "text".
const std::string kStringTable = "[STRINGTABLE]\r\n"
                                 "IDS_CAPTION_OK = \"OK\"\r\n"
                                 "IDS_CAPTION_CANCEL = \"CANCEL\"\r\n"
                                 "IDS_WIFI_TIMEOUT_AFTER = \"\"\r\n"
                                 "IDS_WIFI_SUCCESS = \"Register the new password. \"\r\n"
                                 "IDS_KOREAN = \"블랙박스 🚗\"\r\n"
                                 "IDS_CAPTION_OK = \"second OK\"\r\n";

TEST_F(IniFiles, ReadsLikeThePlatformInBothEncodings) {
    const std::string setup = Write("setup.ini", kSetupIni);
    // The same table is written as UTF-16LE with its mark here and as UTF-8 behind EF BB BF below,
    // so both encodings must give the same values.
    const std::string table = Write("Talvorix_string.ini", Utf16(kStringTable));
    const std::string utf8Table = Write("utf8bom.ini", "\xEF\xBB\xBF" + kStringTable);
    struct Case {
        std::string path, section, key;
        const char* def;
        std::string want;
    };
    // Together the cases show that spaces around '=' and one pair of matching quotes are dropped
    // while a lone quote stays. A missing key or section gives a non-empty default when one is
    // given, else "N/A". The last two paths, a file that does not exist and the test folder
    // itself, both read as absent.
    const Case cases[] = {
        {setup, "SYSTEM", "TIMEZONE", nullptr, "GMT+09:00"},
        {setup, "system", "model", nullptr, "PELVARN-PX"}, // names compared without case
        {setup, "GSENSOR", "PARKING_X", "1", "5"},
        {setup, "GSENSOR", "DRIVER", "x", ""}, // an empty value is a value
        {setup, "GSENSOR", "NAME", nullptr, "quoted value"},
        {setup, "GSENSOR", "EMPTYQUOTES", nullptr, ""},
        {setup, "GSENSOR", "HALFQUOTE", nullptr, "\"open"},
        {setup, "GSENSOR", "DUP", nullptr, "first"},    // the first key wins
        {setup, "GSENSOR", "TIMEZONE", nullptr, "N/A"}, // key of another section
        {setup, "SYSTEM", "MISSING", nullptr, "N/A"},
        {setup, "SYSTEM", "MISSING", "", "N/A"},
        {setup, "SYSTEM", "MISSING", "5", "5"},
        {setup, "NOSECTION", "MODEL", nullptr, "N/A"},
        {table, "STRINGTABLE", "IDS_CAPTION_OK", nullptr, "OK"},
        {table, "STRINGTABLE", "IDS_CAPTION_CANCEL", nullptr, "CANCEL"},
        {table, "STRINGTABLE", "IDS_WIFI_TIMEOUT_AFTER", nullptr, ""},
        {table, "STRINGTABLE", "IDS_WIFI_SUCCESS", nullptr, "Register the new password. "},
        {table, "STRINGTABLE", "IDS_KOREAN", nullptr, "블랙박스 🚗"},
        {table, "GENERAL", "IDS_CAPTION_OK", nullptr, "N/A"},
        {utf8Table, "STRINGTABLE", "IDS_CAPTION_OK", nullptr, "OK"},
        {(dir_ / "missing.ini").string(), "GENERAL", "OPENFOLDERPATH", nullptr, "N/A"},
        {dir_.string(), "GENERAL", "OPENFOLDERPATH", "d", "d"}, // a folder is no INI file
    };
    // The streamed text names the failing case, since EXPECT_EQ alone shows only the two strings.
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.path, c.def, c.section, c.key), c.want)
            << c.path << " " << c.section << "/" << c.key;
}

// A line without '=' names its key with no value, so the callers' "N/A" test sees it as missing; a '['
// line without its ']' is no section header, so the keys after it stay in their section.
TEST_F(IniFiles, StrayLinesAreNeitherKeysNorHeaders) {
    // OPENFOLDERPATH has no '=', [BROKEN has no ']', and AFTER follows that broken header, so
    // AFTER still belongs to GENERAL.
    const std::string path = Write("stray.ini", "[GENERAL]\n"
                                                "OPENFOLDERPATH\n"
                                                "[BROKEN\n"
                                                "AFTER = 1\n"
                                                "[CAPTURE]\n"
                                                "SAVEPATH = /home/u/cap\n");
    EXPECT_EQ(Read(path, nullptr, "GENERAL", "OPENFOLDERPATH"), "N/A");
    EXPECT_EQ(Read(path, "d", "GENERAL", "OPENFOLDERPATH"), "d");
    EXPECT_EQ(Read(path, nullptr, "GENERAL", "AFTER"), "1");
    // No section named BROKEN exists, because its header line never closed.
    EXPECT_EQ(Read(path, nullptr, "BROKEN", "AFTER"), "N/A");
    EXPECT_EQ(Read(path, nullptr, "CAPTURE", "SAVEPATH"), "/home/u/cap");

    // A write of such a key gives that line its value and leaves the other stray lines as they were.
    ASSERT_TRUE(CIniFile::WriteEntry(CIniFile(path), "GENERAL", "OPENFOLDERPATH", "/media"));
    // The bare line becomes "key= value", and every other byte, the unclosed header included, is
    // unchanged.
    EXPECT_EQ(Contents(path), "[GENERAL]\nOPENFOLDERPATH= /media\n[BROKEN\nAFTER = 1\n"
                              "[CAPTURE]\nSAVEPATH = /home/u/cap\n");
    EXPECT_EQ(Read(path, nullptr, "GENERAL", "OPENFOLDERPATH"), "/media");
}

// The first line of a key counts, a bare one too (as other readers of these files take it): a bare
// line hides a later value, and a write lands on that first line, so what is written is what every
// reader then finds.
TEST_F(IniFiles, ABareKeyLineHidesALaterValueForReadsAndWrites) {
    // k appears bare first and with a value later; j sits between them to show that keys after the
    // bare line still read normally.
    const std::string path = Write("bare.ini", "[s]\nk\nj=1\nk=v\n");
    EXPECT_EQ(Read(path, "def", "s", "k"), "def");
    // Key names match without case here too, and the bare line still hides k=v.
    EXPECT_EQ(Read(path, nullptr, "s", "K"), "N/A");
    EXPECT_EQ(Read(path, nullptr, "s", "j"), "1");

    ASSERT_TRUE(CIniFile::WriteEntry(CIniFile(path), "s", "k", "w"));
    // Only the first k line changes; the later k=v stays in the file and stays hidden.
    EXPECT_EQ(Contents(path), "[s]\nk= w\nj=1\nk=v\n");
    EXPECT_EQ(Read(path, nullptr, "s", "k"), "w");
}

TEST_F(IniFiles, ReadsAreCutTo1022Characters) {
    // Both values are 1100 characters, one in ASCII and one of a three-byte UTF-8 syllable, so the
    // cut counts characters, not bytes: the wide value keeps 1022 code points, that is 3066 bytes.
    const std::string ascii(1100, 'a');
    std::string wide;
    for (int i = 0; i < 1100; ++i)
        wide += "영";
    const std::string path = Write("long.ini", "[S]\nA=" + ascii + "\nW=" + wide + "\n");
    EXPECT_EQ(Read(path, nullptr, "S", "A"), std::string(1022, 'a'));
    EXPECT_EQ(textconv::CodePointCount(Read(path, nullptr, "S", "W")), 1022u);
    // A default longer than the limit is cut the same way when the key is missing.
    EXPECT_EQ(Read(path, ascii.c_str(), "S", "none").size(), 1022u);
}

TEST_F(IniFiles, WritesChangeOnlyTheirLine) {
    struct Case {
        std::string name, before, section, key, value, after;
    };
    // Written lines take the form "key= value" with the key spelled as the caller gave it (K
    // becomes k). A missing line end is added. New lines use the file's CR LF, while a replaced
    // line keeps its own end. Each CR or LF inside a value becomes one space, so "v\n[B]\r\nX=1"
    // turns into "v [B]  X=1".
    const Case cases[] = {
        {"replace padded key", kSetupIni, "SYSTEM", "MODEL", "ON",
         "[SYSTEM]\nTIMEZONE                       = GMT+09:00\nMODEL= ON\n\n[GSENSOR]\n"
         "PARKING_X                      = 5\nDRIVER                         = \nNAME = 'quoted value'\n"
         "EMPTYQUOTES = \"\"\nHALFQUOTE = \"open\nDUP = first\ndup = second\n\n"},
        {"add key after the last line of its section", "[A]\nX=1\n\n[B]\nY=2\n", "A", "Z", "3",
         "[A]\nX=1\nZ= 3\n\n[B]\nY=2\n"},
        {"add section at the end", "[A]\nX=1\n", "CAPTURE", "SAVEPATH", "/home/u/cap",
         "[A]\nX=1\n[CAPTURE]\nSAVEPATH= /home/u/cap\n"},
        {"last line without line end", "[A]\nX=1", "A", "Y", "2", "[A]\nX=1\nY= 2\n"},
        {"file of one blank", " ", "GENERAL", "OPENFOLDERPATH", "/media",
         " \n[GENERAL]\nOPENFOLDERPATH= /media\n"},
        {"CR LF file keeps CR LF", "[A]\r\nX=1\r\n", "A", "Y", "2", "[A]\r\nX=1\r\nY= 2\r\n"},
        {"a line's own end is kept", "[A]\r\nX=1\nY=2\r\n", "A", "X", "9", "[A]\r\nX= 9\nY=2\r\n"},
        {"first duplicate is the one replaced", "[A]\nK=1\nK=2\n", "a", "k", "x", "[A]\nk= x\nK=2\n"},
        {"line breaks cannot add lines", "[A]\n", "A", "K", "v\n[B]\r\nX=1", "[A]\nK= v [B]  X=1\n"},
        {"empty value", "[A]\nK=1\n", "A", "K", "", "[A]\nK= \n"},
        {"lines before any section stay", "; comment\n[A]\nK=1\n", "A", "K", "2", "; comment\n[A]\nK= 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the same w.ini from scratch, so the cases stay independent.
        const std::string path = Write("w.ini", c.before);
        ASSERT_TRUE(CIniFile::WriteEntry(CIniFile(path), c.section, c.key, c.value));
        EXPECT_EQ(Contents(path), c.after);
    }
}

TEST_F(IniFiles, WrittenValuesAreCutTo79CharactersAndReadBack) {
    const std::string path = Write("cut.ini", "[SYSTEM]\n");
    const std::string value100(100, 'v');
    ASSERT_TRUE(CIniFile::WriteEntry(CIniFile(path), "SYSTEM", "NAME", value100));
    // The text after '=' is 79 characters: the one space the writer puts after '=' plus 78 of the
    // 100 'v's.
    EXPECT_EQ(Contents(path), "[SYSTEM]\nNAME= " + std::string(78, 'v') + "\n");
    EXPECT_EQ(Read(path, nullptr, "SYSTEM", "NAME"), std::string(78, 'v'));

    // A key added after the cut line still lands on a line of its own and reads back.
    ASSERT_TRUE(CIniFile::WriteEntry(CIniFile(path), "SYSTEM", "BUZZER", "ON"));
    EXPECT_EQ(Read(path, nullptr, "SYSTEM", "BUZZER"), "ON");

    std::string hangul;
    for (int i = 0; i < 100; ++i)
        hangul += "한";
    ASSERT_TRUE(CIniFile::WriteEntry(CIniFile(path), "SYSTEM", "DRIVER", hangul));
    // 100 three-byte syllables keep 78 characters, so the write cut counts characters as the read
    // cut does.
    EXPECT_EQ(textconv::CodePointCount(Read(path, nullptr, "SYSTEM", "DRIVER")), 78u);
}

TEST_F(IniFiles, Utf16FilesStayUtf16AndKeepEveryOtherByte) {
    const std::string path = Write("Talvorix_string.ini", Utf16(kStringTable));
    // Three writes replace a key, add one after the last line of its section (the duplicate
    // IDS_CAPTION_OK), and add a new section. The file must stay UTF-16LE with its mark and CR LF,
    // and every untouched line must keep its quotes and spacing.
    ASSERT_TRUE(CIniFile::WriteEntry(CIniFile(path), "STRINGTABLE", "IDS_CAPTION_CANCEL", "Abbrechen"));
    ASSERT_TRUE(CIniFile::WriteEntry(CIniFile(path), "STRINGTABLE", "IDS_NEW", "새 값"));
    ASSERT_TRUE(CIniFile::WriteEntry(CIniFile(path), "OTHER", "K", "v"));
    const std::string want = "[STRINGTABLE]\r\n"
                             "IDS_CAPTION_OK = \"OK\"\r\n"
                             "IDS_CAPTION_CANCEL= Abbrechen\r\n"
                             "IDS_WIFI_TIMEOUT_AFTER = \"\"\r\n"
                             "IDS_WIFI_SUCCESS = \"Register the new password. \"\r\n"
                             "IDS_KOREAN = \"블랙박스 🚗\"\r\n"
                             "IDS_CAPTION_OK = \"second OK\"\r\n"
                             "IDS_NEW= 새 값\r\n"
                             "[OTHER]\r\n"
                             "K= v\r\n";
    EXPECT_EQ(Contents(path), Utf16(want));
    EXPECT_EQ(Read(path, nullptr, "STRINGTABLE", "IDS_NEW"), "새 값");
}

TEST_F(IniFiles, MissingFilesAreCreatedAndFailuresChangeNothing) {
    const std::string fresh = (dir_ / "Talvorix_config.ini").string();
    // The file does not exist yet, so the write creates it holding only the new section header and
    // key, with LF line ends.
    ASSERT_TRUE(CIniFile::WriteEntry(CIniFile(fresh), "CAPTURE", "SAVEPATH", "/home/u/Talvorix/capture"));
    EXPECT_EQ(Contents(fresh), "[CAPTURE]\nSAVEPATH= /home/u/Talvorix/capture\n");

    // A folder that does not exist: the write fails.
    EXPECT_FALSE(CIniFile::WriteEntry(CIniFile((dir_ / "nofolder" / "x.ini").string()), "A", "B", "C"));

    // An existing file keeps its permission bits through a rewrite, and writes go through a link.
    const std::string target = Write("target.ini", "[A]\nK=1\n");
    ::chmod(target.c_str(), 0640);
    fs::create_symlink(target, dir_ / "link.ini");
    // The write goes through link.ini: afterwards it must still be a link, and its target must
    // hold the new text.
    ASSERT_TRUE(CIniFile::WriteEntry(CIniFile((dir_ / "link.ini").string()), "A", "K", "2"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
    EXPECT_EQ(Contents(target), "[A]\nK= 2\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // dir_ should hold the created file, target.ini and link.ini; a fourth entry would be a
    // temporary left by the rewrite.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_))
        ++files;
    EXPECT_EQ(files, 3u); // no temporary file left behind
}

// A read-only file is refused as the platform refuses it, though the folder would let a rename
// replace it: no write bit at all (refused even for root), or no right of this user to write it.
TEST_F(IniFiles, ReadOnlyFilesAreNotReplaced) {
    const std::string path = Write("setup.ini", "[SYSTEM]\nMODEL=A\n");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(CIniFile::WriteEntry(CIniFile(path), "SYSTEM", "MODEL", "B"));
    EXPECT_EQ(Contents(path), "[SYSTEM]\nMODEL=A\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);

    // Writable by its owner only, and we are not the owner (as root: a child that becomes nobody).
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // With the folder open to everyone, the child could create and rename files in it, so only the
    // file's 0644 mode, which denies it writing, can refuse the write.
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    const bool isRoot = ::geteuid() == 0;
    if (isRoot) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The group is dropped before the user, because once root is given up the group can no
            // longer be changed. _exit keeps the child from running the parent's exit handlers,
            // and its code reports the result.
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                _exit(2);
            _exit(CIniFile::WriteEntry(CIniFile(path), "SYSTEM", "MODEL", "C") ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the file was replaced, 2: could not change user";
        EXPECT_EQ(Contents(path), "[SYSTEM]\nMODEL=A\n");
    }
    // The owner may still write the 0644 file, so the same write is accepted when rights allow it.
    ASSERT_TRUE(CIniFile::WriteEntry(CIniFile(path), "SYSTEM", "MODEL", "D"));
    EXPECT_EQ(Contents(path), "[SYSTEM]\nMODEL= D\n");
}

// Root writing a user's file (the viewer run once with sudo) leaves the file that user's, with its
// group and mode: the replacement must not lock its owner out of their own settings.
TEST_F(IniFiles, ReplacedFilesKeepTheirOwnerGroupAndMode) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    const std::string path = Write("Talvorix_config.ini", "[GENERAL]\nOPENFOLDERPATH=/a\n");
    ASSERT_EQ(::chown(path.c_str(), nobody, nogroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    ASSERT_TRUE(CIniFile::WriteEntry(CIniFile(path), "GENERAL", "OPENFOLDERPATH", "/b"));
    EXPECT_EQ(Contents(path), "[GENERAL]\nOPENFOLDERPATH= /b\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, nogroup);
    // Masking with 07777 also compares the setuid, setgid and sticky bits, so the replacement must
    // carry over the whole mode, not just rwx.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(IniFiles, OversizedFilesAreNeverRewritten) {
    std::string big = "[A]\nK=1\n";
    // Key lines plus kMaxFileBytes of ';' put the file just over the limit: the read still finds
    // K, WriteEntry refuses, and the unchanged size shows nothing was rewritten.
    big += std::string(CIniFile::kMaxFileBytes, ';');
    const std::string path = Write("big.ini", big);
    EXPECT_EQ(Read(path, nullptr, "A", "K"), "1");
    EXPECT_FALSE(CIniFile::WriteEntry(CIniFile(path), "A", "K", "2"));
    EXPECT_EQ(fs::file_size(path), big.size());
}

} // namespace

namespace {

// The viewer's settings file is read only as the user's own file, the very file that was opened:
// anything else in its place gives every key's default, and no write changes it or what it names.
TEST_F(IniFiles, AUsersOwnFileIsReadAndWrittenOnlyWhenItIsTheirs) {
    struct Case {
        const char* what;
        // before prepares what stands at the path and returns false when the case needs root it
        // lacks; read is what ReadEntry gives through UsersOwn, and written is whether WriteEntry
        // reports success.
        std::function<bool(const std::string& path, const std::string& other)> before; // false: not here
        std::string read;                                                              // SAVEPATH as read
        bool written;                                                                  // a write is taken
    };
    const Case cases[] = {
        {"own file",
         [this](const std::string& p, const std::string&) {
             // Write takes a name inside dir_, so the path's file name is enough.
             Write(fs::path(p).filename().string(), "[CAPTURE]\nSAVEPATH= /mine\n");
             return true;
         },
         "/mine", true},
        {"missing", [](const std::string&, const std::string&) { return true; }, "N/A", true},
        {"link to a file with settings",
         [](const std::string& p, const std::string& other) {
             // A link at the settings path points to other.ini, which holds its own SAVEPATH:
             // UsersOwn must neither read /other nor write through the link.
             fs::create_symlink(other, p);
             return true;
         },
         "N/A", false},
        {"pipe", [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0666) == 0; },
         "N/A", false},
        {"another user's file",
         [this](const std::string& p, const std::string&) {
             Write(fs::path(p).filename().string(), "[CAPTURE]\nSAVEPATH= /theirs\n");
             // Giving the file to uid and gid 65534 needs root; without it the case reports itself
             // skipped.
             return ::geteuid() == 0 && ::chown(p.c_str(), 65534, 65534) == 0;
         },
         "N/A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir_ / "Talvorix_config.ini").string();
        // Each case starts clean at the same path: other.ini is written afresh, and whatever the
        // previous case left at the path, a link or pipe included, is removed.
        const std::string other = Write("other.ini", "[CAPTURE]\nSAVEPATH= /other\n");
        std::error_code ec;
        fs::remove(path, ec);
        if (!c.before(path, other)) {
            std::cout << "skipped (needs root): " << c.what << "\n";
            continue;
        }
        // symlink_status looks at the path itself rather than a link's target, so a link or pipe
        // counts as not regular, and no before-text is taken from it.
        const bool regular = fs::is_regular_file(fs::symlink_status(path));
        const std::string before = regular ? Contents(path) : std::string();
        std::string out;
        // def is nullptr, so a refused file must read as "N/A", the same as a missing key.
        CIniFile::ReadEntry(nullptr, out, CIniFile::UsersOwn(path), "CAPTURE", "SAVEPATH");
        EXPECT_EQ(out, c.read);
        EXPECT_EQ(CIniFile::WriteEntry(CIniFile::UsersOwn(path), "CAPTURE", "SAVEPATH", "/new"), c.written);
        // A taken write must read back through a plain CIniFile; a refused one must leave a
        // regular file byte for byte as it was.
        if (c.written) {
            EXPECT_EQ(Read(path, nullptr, "CAPTURE", "SAVEPATH"), "/new");
        } else if (regular) {
            EXPECT_EQ(Contents(path), before);
        }
        // In every case the linked-to file keeps its text.
        EXPECT_EQ(Contents(other), "[CAPTURE]\nSAVEPATH= /other\n");
    }
}

} // namespace
