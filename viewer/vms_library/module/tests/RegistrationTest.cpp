/*
 * Checks the module's registration scripts against an in-memory registry tree instead of a real
 * registry. RegisterAll runs the AppID, control and type-library scripts into one RegistryTree,
 * and UnregisterAll removes them again. Listing renders the whole tree as lines: the key path for
 * each key and "key @ name = value" for each value, where an empty name is the default value. That
 * lets a single comparison check every key and value at once. One test pins the exact content and
 * shows that repeating registration resets the class key; the other shows that unregistration
 * keeps the shared parent keys and data written by others.
 */
#include "platform/com/RegistryTree.h"
#include "viewer/vms_library/module/Cvms_libraryModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Module path that the scripts write into InprocServer32, LocalizedString, ToolboxBitmap32 and the
// type library's linux64 entry, with its directory as HELPDIR; the tree lives only in memory, so
// the path is just text here.
const std::string kModule = "/opt/ostrakel/kelvad_vorlanth.so";
// Class key prefix shared by the class lines of kRegistered and by the stale-key test below.
const std::string kClass = "CLSID\\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}";

// Registers all three scripts into a fresh tree and returns it. The checks are EXPECT rather than
// ASSERT because gtest's ASSERT macros only work in functions returning void, and this way the
// caller's listing comparison still runs after a failed step.
RegistryTree RegisterAll() {
    RegistryTree tree;
    EXPECT_EQ(Cvms_libraryModule::AppIdScript().Register(tree), S_OK);
    EXPECT_EQ(Cvms_libraryModule::ControlScript(kModule).Register(tree), S_OK);
    EXPECT_EQ(Cvms_libraryModule::TypeLibScript(kModule).Register(tree), S_OK);
    return tree;
}

// Removes the control first and the AppID last, the reverse of how RegisterAll starts, so each
// script sees the others' keys still present.
void UnregisterAll(RegistryTree& tree) {
    EXPECT_EQ(Cvms_libraryModule::ControlScript(kModule).Unregister(tree), S_OK);
    EXPECT_EQ(Cvms_libraryModule::TypeLibScript(kModule).Unregister(tree), S_OK);
    EXPECT_EQ(Cvms_libraryModule::AppIdScript().Unregister(tree), S_OK);
}

// Every key and value registration writes, exactly (no safety categories among them).
const Lines kRegistered = {
    "AppID",
    "AppID\\kelvad_vorlanth.DLL",
    "AppID\\kelvad_vorlanth.DLL @ AppID = \"{DBD2048B-0CC8-4EC2-9E27-476EB6156F02}\"",
    "AppID\\{DBD2048B-0CC8-4EC2-9E27-476EB6156F02}",
    "AppID\\{DBD2048B-0CC8-4EC2-9E27-476EB6156F02} @  = \"vms_library\"",
    "CLSID",
    kClass,
    kClass + " @  = \"kelvad_vorlanth_ctrl Class\"",
    kClass + " @ AppID = \"{DBD2048B-0CC8-4EC2-9E27-476EB6156F02}\"",
    kClass + " @ LocalizedString = \"@/opt/ostrakel/kelvad_vorlanth.so,-105\"",
    kClass + "\\Control",
    kClass + "\\Elevation",
    kClass + "\\Elevation @ Enabled = dword:1",
    kClass + "\\InprocServer32",
    kClass + "\\InprocServer32 @  = \"/opt/ostrakel/kelvad_vorlanth.so\"",
    kClass + "\\InprocServer32 @ ThreadingModel = \"Apartment\"",
    kClass + "\\Insertable",
    kClass + "\\MiscStatus",
    kClass + "\\MiscStatus @  = \"0\"",
    kClass + "\\MiscStatus\\1",
    kClass + "\\MiscStatus\\1 @  = \"131473\"",
    kClass + "\\ProgID",
    kClass + "\\ProgID @  = \"kelvad_vorlanth_library.kelvad_vorlanth_ctrl.1\"",
    kClass + "\\Programmable",
    kClass + "\\ToolboxBitmap32",
    kClass + "\\ToolboxBitmap32 @  = \"/opt/ostrakel/kelvad_vorlanth.so, 102\"",
    kClass + "\\TypeLib",
    kClass + "\\TypeLib @  = \"{5D5868F2-D47F-4a44-82E6-866993D0AE34}\"",
    kClass + "\\Version",
    kClass + "\\Version @  = \"1.0\"",
    kClass + "\\VersionIndependentProgID",
    kClass + "\\VersionIndependentProgID @  = \"kelvad_vorlanth_library.kelvad_vorlanth_ctrl\"",
    "Interface",
    "Interface\\{2E7EEAAC-C1A8-4010-8FAE-2BB66CB0D9AA}",
    "Interface\\{2E7EEAAC-C1A8-4010-8FAE-2BB66CB0D9AA} @  = \"Ikelvad_vorlanth_ctrl\"",
    "Interface\\{2E7EEAAC-C1A8-4010-8FAE-2BB66CB0D9AA}\\TypeLib",
    "Interface\\{2E7EEAAC-C1A8-4010-8FAE-2BB66CB0D9AA}\\TypeLib @  = "
    "\"{5D5868F2-D47F-4A44-82E6-866993D0AE34}\"",
    "Interface\\{2E7EEAAC-C1A8-4010-8FAE-2BB66CB0D9AA}\\TypeLib @ Version = \"1.0\"",
    "Interface\\{DCFC66FB-BD1E-4080-AE62-7148125CCA79}",
    "Interface\\{DCFC66FB-BD1E-4080-AE62-7148125CCA79} @  = \"_Ikelvad_vorlanth_ctrlEvents\"",
    "Interface\\{DCFC66FB-BD1E-4080-AE62-7148125CCA79}\\TypeLib",
    "Interface\\{DCFC66FB-BD1E-4080-AE62-7148125CCA79}\\TypeLib @  = "
    "\"{5D5868F2-D47F-4A44-82E6-866993D0AE34}\"",
    "Interface\\{DCFC66FB-BD1E-4080-AE62-7148125CCA79}\\TypeLib @ Version = \"1.0\"",
    "kelvad_vorlanth_library.kelvad_vorlanth_ctrl",
    "kelvad_vorlanth_library.kelvad_vorlanth_ctrl @  = \"kelvad_vorlanth_ctrl Class\"",
    "kelvad_vorlanth_library.kelvad_vorlanth_ctrl\\CLSID",
    "kelvad_vorlanth_library.kelvad_vorlanth_ctrl\\CLSID @  = \"{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\"",
    "kelvad_vorlanth_library.kelvad_vorlanth_ctrl\\CurVer",
    "kelvad_vorlanth_library.kelvad_vorlanth_ctrl\\CurVer @  = "
    "\"kelvad_vorlanth_library.kelvad_vorlanth_ctrl.1\"",
    "kelvad_vorlanth_library.kelvad_vorlanth_ctrl.1",
    "kelvad_vorlanth_library.kelvad_vorlanth_ctrl.1 @  = \"kelvad_vorlanth_ctrl Class\"",
    "kelvad_vorlanth_library.kelvad_vorlanth_ctrl.1\\CLSID",
    "kelvad_vorlanth_library.kelvad_vorlanth_ctrl.1\\CLSID @  = \"{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\"",
    "TypeLib",
    "TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}",
    "TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}\\1.0",
    "TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}\\1.0 @  = \"kelvad_vorlanth_library 1.0 type library\"",
    "TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}\\1.0\\0",
    "TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}\\1.0\\0\\linux64",
    "TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}\\1.0\\0\\linux64 @  = "
    "\"/opt/ostrakel/kelvad_vorlanth.so\"",
    "TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}\\1.0\\FLAGS",
    "TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}\\1.0\\FLAGS @  = \"0\"",
    "TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}\\1.0\\HELPDIR",
    "TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}\\1.0\\HELPDIR @  = \"/opt/ostrakel\"",
};

TEST(Registration, WritesExactlyTheScriptsAndTwiceIsTheSame) {
    RegistryTree tree = RegisterAll();
    EXPECT_EQ(tree.Listing(), kRegistered);
    // A second registration replaces the class key whole: stale sub-keys under it go.
    tree.SetString(kClass + "\\Stale", "", "left by an older version");
    // Two stale entries under the class key, one of them nested below a sub-key that the script
    // itself writes.
    tree.SetString(kClass + "\\Programmable\\Junk", "", "x");
    // Registers again in a different script order than RegisterAll; the listing must still match
    // the first one exactly, which means both stale entries are gone and nothing was duplicated.
    EXPECT_EQ(Cvms_libraryModule::ControlScript(kModule).Register(tree), S_OK);
    EXPECT_EQ(Cvms_libraryModule::AppIdScript().Register(tree), S_OK);
    EXPECT_EQ(Cvms_libraryModule::TypeLibScript(kModule).Register(tree), S_OK);
    EXPECT_EQ(tree.Listing(), kRegistered);
}

TEST(Registration, UnregistrationKeepsKeepKeysAndForeignData) {
    struct Case {
        // Label passed to SCOPED_TRACE, so a failed comparison names its case.
        const char* what;
        Lines foreign;       // written by someone else before unregistration: key|value|text
        Lines expectedAfter; // the whole tree after unregistration
    };
    // In every case the four parent keys stay. A foreign class and AppID stay whole. A foreign
    // value on the ProgID key keeps that key with only that value, because the key's own default
    // value and its CLSID and CurVer sub-keys go. Another type library version keeps the shared
    // type-library key above it.
    const Case cases[] = {
        {"nothing else", {}, {"AppID", "CLSID", "Interface", "TypeLib"}},
        {"another class and application",
         {"CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32||/usr/lib/other.so",
          "AppID\\other.so|AppID|{1}"},
         {"AppID", "AppID\\other.so", "AppID\\other.so @ AppID = \"{1}\"", "CLSID",
          "CLSID\\{00000000-1111-2222-3333-444444444444}",
          "CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32",
          "CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32 @  = \"/usr/lib/other.so\"",
          "Interface", "TypeLib"}},
        {"a foreign value on a plain key keeps that key",
         {"kelvad_vorlanth_library.kelvad_vorlanth_ctrl|Note|kept"},
         {"AppID", "CLSID", "Interface", "kelvad_vorlanth_library.kelvad_vorlanth_ctrl",
          "kelvad_vorlanth_library.kelvad_vorlanth_ctrl @ Note = \"kept\"", "TypeLib"}},
        {"another version of the type library",
         {"TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}\\2.0||v2"},
         {"AppID", "CLSID", "Interface", "TypeLib", "TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}",
          "TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}\\2.0",
          "TypeLib\\{5D5868F2-D47F-4A44-82E6-866993D0AE34}\\2.0 @  = \"v2\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegistryTree tree = RegisterAll();
        for (const std::string& f : c.foreign) {
            // Splits "key|value|text" at the first two bars. For example,
            // "AppID\\other.so|AppID|{1}" gives the key AppID\\other.so, the value name AppID and
            // the text {1}. An empty middle, as in "||", gives an empty value name, which is the
            // key's default value.
            size_t a = f.find('|');
            size_t b = f.find('|', a + 1);
            tree.SetString(f.substr(0, a), f.substr(a + 1, b - a - 1), f.substr(b + 1));
        }
        // Unregistration runs on a tree holding both this library's entries and the foreign ones.
        UnregisterAll(tree);
        EXPECT_EQ(tree.Listing(), c.expectedAfter);
        UnregisterAll(tree); // twice changes nothing more
        EXPECT_EQ(tree.Listing(), c.expectedAfter);
    }
}

} // namespace
