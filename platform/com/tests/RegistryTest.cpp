#include "TempRegistry.h"
#include "platform/com/Registry.h"
#include "platform/com/RegistryTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(RegistryTree, NamesIgnoreCaseButKeepTheirSpelling) {
    RegistryTree t;
    ASSERT_TRUE(t.SetString("CLSID\\{ABC}\\InprocServer32", "", "/opt/x.so"));
    ASSERT_TRUE(t.SetString("clsid\\{abc}\\inprocserver32", "ThreadingModel", "Apartment"));
    ASSERT_TRUE(t.SetDword("CLSID\\{ABC}\\Elevation", "Enabled", 1));
    ASSERT_TRUE(t.SetString("Clsid\\{Abc}\\InprocServer32", "THREADINGMODEL", "Both"));
    EXPECT_EQ(t.SubKeyNames(""), Lines{"CLSID"});
    EXPECT_EQ(t.SubKeyNames("CLSID"), Lines{"{ABC}"});
    EXPECT_EQ(t.GetString("CLSID\\{ABC}\\INPROCSERVER32", "threadingmodel"), "Both");
    EXPECT_EQ(t.Listing(), (Lines{
                               "CLSID",
                               "CLSID\\{ABC}",
                               "CLSID\\{ABC}\\Elevation",
                               "CLSID\\{ABC}\\Elevation @ Enabled = dword:1",
                               "CLSID\\{ABC}\\InprocServer32",
                               "CLSID\\{ABC}\\InprocServer32 @  = \"/opt/x.so\"",
                               "CLSID\\{ABC}\\InprocServer32 @ ThreadingModel = \"Both\"",
                           }));
    EXPECT_FALSE(t.DeleteKeyIfEmpty("CLSID\\{ABC}\\Elevation"));
    ASSERT_TRUE(t.DeleteValue("CLSID\\{ABC}\\Elevation", "ENABLED"));
    EXPECT_TRUE(t.DeleteKeyIfEmpty("clsid\\{abc}\\elevation"));
    EXPECT_TRUE(t.DeleteTree("CLSID\\{abc}"));
    EXPECT_TRUE(t.KeyExists("CLSID"));
    EXPECT_FALSE(t.KeyExists("CLSID\\{ABC}"));
    for (const char* bad : {"", "A\\\\B", "\\A", "A\\"}) {
        EXPECT_FALSE(t.CreateKey(bad)) << bad;
    }
    EXPECT_FALSE(t.CreateKey(std::string(256, 'k')));
}

TEST(RegistryTree, FileFormRoundTripsAndRejectsDamage) {
    RegistryTree t;
    t.SetString("AppID\\{DBD2048B-0CC8-4EC2-9E27-476EB6156F02}", "", "vms_library");
    t.SetString("Odd \"key\" ]name", "quote\"and\\backslash", "line one\nline two\ttab\x01 ünïcödé");
    t.SetDword("Odd \"key\" ]name", "Zero", 0);
    t.SetDword("Odd \"key\" ]name", "Max", 0xFFFFFFFFu);
    t.CreateKey("Empty\\Below");
    RegistryTree back;
    std::string error;
    ASSERT_TRUE(RegistryTree::Parse(t.Serialize(), &back, &error)) << error;
    EXPECT_EQ(back.Listing(), t.Listing());

    // Damaged records, in both forms (form 2 with a matching end record, so only the record is wrong).
    const std::vector<std::pair<std::string, int>> damaged = {
        {"value \"x\" sz \"y\"\n", 1}, // a value before any key
        {"key \"A\"\nvalue \"x\" sz \"unterminated\n", 2},
        {"key \"A\"\nvalue \"x\" dword 4294967296\n", 2},
        {"key \"A\"\nvalue \"x\" dword -1\n", 2},
        {"key \"A\"\nvalue \"x\" qword 1\n", 2},
        {"key \"A\\\\B\"\n", 1}, // a key name holding the separator
        {"key \"\"\n", 1},
        {"key \"A\"\nvalue \"x\" sz \"bad escape \\q\"\n", 2},
        {"garbage\n", 1},
    };
    for (const auto& [records, count] : damaged) {
        for (const std::string& text : {"# registry 1\n" + records,
                                        "# registry 2\n" + records + "end " + std::to_string(count) + "\n"}) {
            RegistryTree out;
            out.CreateKey("Untouched");
            EXPECT_FALSE(RegistryTree::Parse(text, &out, &error)) << text;
            EXPECT_TRUE(out.KeyExists("Untouched"));
        }
    }
    std::string deep = "# registry 1\nkey";
    for (int i = 0; i < 65; ++i) {
        deep += " \"k\"";
    }
    EXPECT_FALSE(RegistryTree::Parse(deep + "\n", &back, &error));
}

// The file form ends with a record count, so a file cut anywhere, a line end included, is refused.
// Files of the earlier form, which has no end record, are read when their last line is whole.
TEST(RegistryTree, FilesCutShortAreRefused) {
    RegistryTree t;
    t.SetString("CLSID\\{C}\\InprocServer32", "", "/opt/lib.so");
    t.SetString("CLSID\\{C}\\InprocServer32", "ThreadingModel", "Apartment");
    t.SetDword("CLSID\\{C}\\Elevation", "Enabled", 1);
    t.SetString("AppID\\{A}", "", "vms_library");
    const std::string whole = t.Serialize();
    const size_t endAt = whole.rfind("end ");
    ASSERT_EQ(whole.substr(endAt), "end 10\n") << "6 keys and 4 values";
    const std::string records = whole.substr(0, endAt);
    RegistryTree back;
    std::string error;
    ASSERT_TRUE(RegistryTree::Parse(whole, &back, &error)) << error;
    EXPECT_EQ(back.Listing(), t.Listing());
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        EXPECT_FALSE(RegistryTree::Parse(whole.substr(0, cut), &back, &error)) << whole.substr(0, cut);
    }
    const std::vector<std::string> wrongEnd = {
        records + "end 9\n",  // the count does not match
        records + "end 11\n",
        records + "end x\n",
        whole + "key \"After\"\n", // data after the end
        whole + "end 10\n",
    };
    for (const std::string& text : wrongEnd) {
        EXPECT_FALSE(RegistryTree::Parse(text, &back, &error)) << text;
    }

    // The earlier form: the same records under its header, without the end record.
    const std::string form1 = "# registry 1\n" + records.substr(std::string("# registry 2\n").size());
    ASSERT_TRUE(RegistryTree::Parse(form1, &back, &error)) << error;
    EXPECT_EQ(back.Listing(), t.Listing());
    EXPECT_FALSE(RegistryTree::Parse(form1.substr(0, form1.size() - 1), &back, &error)) << "last line cut";
    EXPECT_FALSE(RegistryTree::Parse(form1.substr(0, form1.size() - 3), &back, &error));
    for (const char* noHeader : {"", "\n", "key \"A\"\n", "# registry 3\nkey \"A\"\nend 1\n"}) {
        EXPECT_FALSE(RegistryTree::Parse(noHeader, &back, &error)) << noHeader;
    }
}

TEST(Registry, ViewsAreFilesAndUserComesFirst) {
    TempRegistry dir;
    EXPECT_EQ(Registry::Folder(), dir.Dir());
    ASSERT_EQ(Registry::Edit(Registry::View::Machine,
                             [](RegistryTree& t) {
                                 t.SetString("CLSID\\{C}\\InprocServer32", "", "/machine/lib.so");
                                 t.SetString("CLSID\\{D}\\InprocServer32", "", "/machine/other.so");
                                 return S_OK;
                             }),
              S_OK);
    ASSERT_EQ(Registry::Edit(Registry::View::User,
                             [](RegistryTree& t) {
                                 t.SetString("CLSID\\{c}\\InprocServer32", "", "/user/lib.so");
                                 return S_OK;
                             }),
              S_OK);
    EXPECT_EQ(Registry::LookupString("CLSID\\{C}\\InprocServer32", ""), "/user/lib.so");
    EXPECT_EQ(Registry::LookupString("CLSID\\{D}\\InprocServer32", ""), "/machine/other.so");
    EXPECT_FALSE(Registry::LookupString("CLSID\\{E}\\InprocServer32", ""));
    EXPECT_TRUE(std::filesystem::exists(dir.Dir() / "machine.reg"));
    EXPECT_TRUE(std::filesystem::exists(dir.Dir() / "user.reg"));
    EXPECT_FALSE(std::filesystem::exists(dir.Dir() / "machine.reg.tmp"));

    // A failing edit writes nothing.
    EXPECT_EQ(Registry::Edit(Registry::View::Machine,
                             [](RegistryTree& t) {
                                 t.DeleteTree("CLSID");
                                 return E_FAIL;
                             }),
              E_FAIL);
    EXPECT_TRUE(Registry::Read(Registry::View::Machine).KeyExists("CLSID\\{D}"));
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The saved copies of damaged files in the folder: name -> content.
std::map<std::string, std::string> SavedCopies(const std::filesystem::path& dir) {
    std::map<std::string, std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".bad") != std::string::npos) {
            copies[name] = FileText(entry.path());
        }
    }
    return copies;
}

HRESULT AddKey(Registry::View view, const std::string& key) {
    return Registry::Edit(view, [&](RegistryTree& t) { return t.CreateKey(key) ? S_OK : E_INVALIDARG; });
}

// A file read and found damaged is moved aside and the view starts anew; each damaged file keeps a
// copy of its own, and a file cut short (even at a line end) counts as damaged, never as whole.
TEST(Registry, EveryDamagedFileIsKeptAside) {
    TempRegistry dir;
    const auto file = dir.Dir() / "machine.reg";
    const std::string junk1 = "this is not a registry\n\x01\x02";
    const std::string junk2 = "# registry 2\nkey \"A\"\n"; // no end record
    ASSERT_EQ(AddKey(Registry::View::Machine, "Whole\\One"), S_OK);
    ASSERT_EQ(AddKey(Registry::View::Machine, "Whole\\Two"), S_OK);
    const std::string whole = FileText(file);
    const std::string cutAtLineEnd = whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1);

    std::map<std::string, std::string> expected;
    int round = 0;
    for (const std::string& damaged : {junk1, junk2, cutAtLineEnd}) {
        SCOPED_TRACE(damaged);
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged; }
        RegistryTree tree;
        tree.CreateKey("Untouched");
        EXPECT_EQ(Registry::TryRead(Registry::View::Machine, &tree), E_BADDB);
        EXPECT_TRUE(tree.KeyExists("Untouched"));
        EXPECT_EQ(FileText(file), damaged) << "reading alone moves nothing";

        const std::string key = "Fresh" + std::to_string(++round);
        ASSERT_EQ(AddKey(Registry::View::Machine, key), S_OK);
        EXPECT_EQ(Registry::Read(Registry::View::Machine).Listing(), Lines{key});
        expected[round == 1 ? "machine.reg.bad" : "machine.reg.bad." + std::to_string(round)] = damaged;
        EXPECT_EQ(SavedCopies(dir.Dir()), expected);
    }
}

// A file written by the earlier form (no end record) is read when its last line is whole, and the
// next edit writes it in the current form with everything it held.
TEST(Registry, FilesOfTheEarlierFormAreReadAndRewritten) {
    TempRegistry dir;
    const auto file = dir.Dir() / "user.reg";
    const std::string form1 = "# registry 1\nkey \"CLSID\"\nkey \"CLSID\" \"{C}\"\nvalue \"\" sz \"/opt/x.so\"\n";
    { std::ofstream(file, std::ios::binary) << form1; }
    EXPECT_EQ(Registry::LookupString("CLSID\\{C}", ""), "/opt/x.so");
    ASSERT_EQ(AddKey(Registry::View::User, "AppID"), S_OK);
    EXPECT_EQ(FileText(file),
              "# registry 2\nkey \"AppID\"\nkey \"CLSID\"\nkey \"CLSID\" \"{C}\"\nvalue \"\" sz \"/opt/x.so\"\nend 4\n");
    EXPECT_TRUE(SavedCopies(dir.Dir()).empty());
}

// Runs fn in a child process (so it may give up its rights or use up its descriptors) and answers
// its HRESULT, or 1 when the child did not finish.
template <typename Fn> HRESULT InChild(Fn fn) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return 1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const HRESULT hr = fn();
        (void)!::write(pipeFds[1], &hr, sizeof hr);
        _exit(0);
    }
    ::close(pipeFds[1]);
    HRESULT hr = 1;
    const ssize_t got = ::read(pipeFds[0], &hr, sizeof hr);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return got == sizeof hr ? hr : 1;
}

// A file that cannot be opened or read is no damaged file: reads and edits answer an error, nothing
// is moved aside or written, and every registration in it stays.
TEST(Registry, AFileThatCannotBeOpenedIsAnErrorAndStaysWhole) {
    TempRegistry dir;
    const auto file = dir.Dir() / "machine.reg";
    ASSERT_EQ(AddKey(Registry::View::Machine, "CLSID\\{One}"), S_OK);
    ASSERT_EQ(AddKey(Registry::View::Machine, "CLSID\\{Two}"), S_OK);
    const std::string before = FileText(file);
    auto addOther = [] { return AddKey(Registry::View::Machine, "Other"); };
    auto expectUntouched = [&] {
        EXPECT_EQ(FileText(file), before);
        EXPECT_TRUE(SavedCopies(dir.Dir()).empty());
        EXPECT_FALSE(std::filesystem::exists(dir.Dir() / "machine.reg.tmp"));
    };

    // Too many open files: the lock file still opens, the registry file does not.
    auto withoutDescriptors = [](auto fn) {
        return [fn] {
            const rlimit limit{64, 64};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                return HRESULT{2};
            }
            int last = -1;
            for (int fd; (fd = ::dup(0)) >= 0;) {
                last = fd;
            }
            if (errno != EMFILE || last < 0) {
                return HRESULT{3};
            }
            ::close(last);
            return fn();
        };
    };
    EXPECT_TRUE(FAILED(InChild(withoutDescriptors(addOther))));
    expectUntouched();
    EXPECT_TRUE(FAILED(InChild(withoutDescriptors([] {
        RegistryTree tree;
        const int held = ::open("/dev/null", O_RDONLY); // a read takes no lock: leave it no descriptor
        const HRESULT hr = Registry::TryRead(Registry::View::Machine, &tree);
        ::close(held);
        return held >= 0 ? hr : HRESULT{5};
    }))));

    // No permission to read it. Root reads anything, so the child then takes another user's rights.
    ASSERT_EQ(::chmod(dir.Dir().c_str(), 0777), 0);
    { std::ofstream(dir.Dir() / "registry.lock").close(); }
    ASSERT_EQ(::chmod((dir.Dir() / "registry.lock").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;
    if (!root) {
        ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    }
    EXPECT_EQ(InChild([&] {
                  if (root && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
                      return HRESULT{4};
                  }
                  return addOther();
              }),
              E_ACCESSDENIED);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    expectUntouched();

    // Something that is no regular file stands at the view's path.
    const auto userFile = dir.Dir() / "user.reg";
    ASSERT_TRUE(std::filesystem::create_directory(userFile));
    EXPECT_TRUE(FAILED(AddKey(Registry::View::User, "Other")));
    RegistryTree tree;
    EXPECT_TRUE(FAILED(Registry::TryRead(Registry::View::User, &tree)));
    EXPECT_TRUE(std::filesystem::is_directory(userFile));
    expectUntouched();
    EXPECT_EQ(Registry::Read(Registry::View::Machine).SubKeyNames("CLSID"), (Lines{"{One}", "{Two}"}));
}

TEST(Registry, ConcurrentEditsAreSerialised) {
    TempRegistry dir;
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([] {
            for (int k = 0; k < kEach; ++k) {
                Registry::Edit(Registry::View::User, [](RegistryTree& t) {
                    auto v = t.GetValue("Counter", "n");
                    uint32_t n = v ? std::get<uint32_t>(v->data) : 0;
                    t.SetDword("Counter", "n", n + 1);
                    return S_OK;
                });
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    auto v = Registry::Read(Registry::View::User).GetValue("Counter", "n");
    ASSERT_TRUE(v);
    EXPECT_EQ(std::get<uint32_t>(v->data), static_cast<uint32_t>(kThreads * kEach));
}

} // namespace
