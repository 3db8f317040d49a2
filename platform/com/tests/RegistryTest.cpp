#include "Registry.h"
#include "RegistryTree.h"
#include "TempRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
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

    const char* damaged[] = {
        "value \"x\" sz \"y\"\n", // a value before any key
        "key \"A\"\nvalue \"x\" sz \"unterminated\n",
        "key \"A\"\nvalue \"x\" dword 4294967296\n",
        "key \"A\"\nvalue \"x\" dword -1\n",
        "key \"A\"\nvalue \"x\" qword 1\n",
        "key \"A\\\\B\"\n", // a key name holding the separator
        "key \"\"\n",
        "key \"A\"\nvalue \"x\" sz \"bad escape \\q\"\n",
        "garbage\n",
    };
    for (const char* text : damaged) {
        RegistryTree out;
        out.CreateKey("Untouched");
        EXPECT_FALSE(RegistryTree::Parse(text, &out, &error)) << text;
        EXPECT_TRUE(out.KeyExists("Untouched"));
    }
    std::string deep = "key";
    for (int i = 0; i < 65; ++i) {
        deep += " \"k\"";
    }
    EXPECT_FALSE(RegistryTree::Parse(deep + "\n", &back, &error));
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

TEST(Registry, UnreadableFileIsMovedAsideNotOverwritten) {
    TempRegistry dir;
    const std::string junk = "this is not a registry\n\x01\x02";
    { std::ofstream(dir.Dir() / "machine.reg", std::ios::binary) << junk; }
    EXPECT_EQ(Registry::Read(Registry::View::Machine).SubKeyNames("").size(), 0u);
    ASSERT_EQ(Registry::Edit(Registry::View::Machine,
                             [](RegistryTree& t) {
                                 t.CreateKey("Fresh");
                                 return S_OK;
                             }),
              S_OK);
    EXPECT_TRUE(Registry::Read(Registry::View::Machine).KeyExists("Fresh"));
    std::ifstream aside(dir.Dir() / "machine.reg.bad", std::ios::binary);
    std::stringstream kept;
    kept << aside.rdbuf();
    EXPECT_EQ(kept.str(), junk);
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
