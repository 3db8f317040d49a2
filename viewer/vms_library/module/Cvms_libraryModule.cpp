/*
 * Builds the registry scripts for the application entry, for the control class with its ProgIDs,
 * and for the type library with its two interfaces. It applies them through Registry::Edit, in the
 * view that the per-user flag chooses. Registration writes the application entry in one edit and
 * then the control and type library in a second. Unregistration runs in the opposite order, so the
 * application entry is removed last.
 */
#include "Cvms_libraryModule.h"

#include "kelvad_vorlanth_ids.h"

#include <filesystem>

using Kind = RegistryScript::Kind;

// A function-local static: built on the first call, and its initialization is thread-safe by the
// language's rules.
Cvms_libraryModule& Cvms_libraryModule::Instance() {
    static Cvms_libraryModule module;
    return module;
}

RegistryScript Cvms_libraryModule::AppIdScript() {
    RegistryScript script;
    // The shared roots AppID, CLSID, TypeLib and Interface are declared with Kind::Keep, while the
    // library's own keys below them are declared with Kind::Replace.
    RegistryScript::Key& appIdRoot = script.Root("AppID", Kind::Keep);
    appIdRoot.Child(GuidToString(APPID_vms_library)).Default(kAppIdName);
    // The key keeps the library's Windows-era file name: hosts look the application up by it.
    appIdRoot.Child("kelvad_vorlanth.DLL").String("AppID", GuidToString(APPID_vms_library));
    return script;
}

RegistryScript Cvms_libraryModule::ControlScript(const std::string& modulePath) {
    const std::string clsid = GuidToString(CLSID_kelvad_vorlanth_ctrl);
    RegistryScript script;
    {
        RegistryScript::Key& progId = script.Root(kProgId);
        progId.Default(kControlClassName);
        progId.Child("CLSID").Default(clsid);
    }
    {
        RegistryScript::Key& indep = script.Root(kVersionIndependentProgId);
        indep.Default(kControlClassName);
        indep.Child("CLSID").Default(clsid);
        indep.Child("CurVer").Default(kProgId);
    }
    {
        RegistryScript::Key& classes = script.Root("CLSID", Kind::Keep);
        RegistryScript::Key& cls = classes.Child(clsid, Kind::Replace);
        cls.Default(kControlClassName);
        cls.String("AppID", GuidToString(APPID_vms_library));
        // The indirect string form "@path,-id" names resource 105 of the module.
        cls.String("LocalizedString", "@" + modulePath + ",-105");
        cls.Child("ProgID").Default(kProgId);
        cls.Child("VersionIndependentProgID").Default(kVersionIndependentProgId);
        cls.Child("Programmable", Kind::Replace);
        // Apartment threading: the control is created and called on a single thread.
        cls.Child("InprocServer32").Default(modulePath).String("ThreadingModel", "Apartment");
        cls.Child("Elevation").Dword("Enabled", 1);
        cls.Child("Control", Kind::Replace);
        cls.Child("Insertable", Kind::Replace);
        cls.Child("ToolboxBitmap32", Kind::Replace).Default(modulePath + ", 102");
        cls.Child("MiscStatus").Default("0").Child("1").Default("131473");
        cls.Child("TypeLib").Default("{5D5868F2-D47F-4a44-82E6-866993D0AE34}");
        cls.Child("Version").Default(kTypeLibVersion);
    }
    return script;
}

RegistryScript Cvms_libraryModule::TypeLibScript(const std::string& modulePath) {
    const std::string libId = GuidToString(LIBID_kelvad_vorlanth_libraryLib);
    RegistryScript script;
    {
        RegistryScript::Key& version =
            script.Root("TypeLib", Kind::Keep).Child(libId).Child(kTypeLibVersion, Kind::Replace);
        version.Default(kTypeLibHelp);
        // The key path is locale "0", then platform key "linux64", then the module path, below the
        // version key.
        version.Child("0").Child("linux64").Default(modulePath);
        version.Child("FLAGS").Default("0");
        // For example, a module at /opt/v/lib.so gives the help directory /opt/v.
        version.Child("HELPDIR").Default(std::filesystem::path(modulePath).parent_path().string());
    }
    {
        RegistryScript::Key& interfaces = script.Root("Interface", Kind::Keep);
        // Both interfaces point to the same library ID and version.
        for (auto [iid, name] :
             {std::pair{IID_Ikelvad_vorlanth_ctrl, "Ikelvad_vorlanth_ctrl"},
              std::pair{DIID__Ikelvad_vorlanth_ctrlEvents, "_Ikelvad_vorlanth_ctrlEvents"}}) {
            RegistryScript::Key& key = interfaces.Child(GuidToString(iid), Kind::Replace);
            key.Default(name);
            key.Child("TypeLib").Default(libId).String("Version", kTypeLibVersion);
        }
    }
    return script;
}

// When the application entry cannot be written, the second edit is not attempted. Inside that
// second edit, the type library is registered only when the control script succeeded.
HRESULT Cvms_libraryModule::RegisterServer(const std::string& modulePath) {
    HRESULT hr =
        Registry::Edit(RegistrationView(), [](RegistryTree& tree) { return AppIdScript().Register(tree); });
    if (FAILED(hr)) {
        return hr;
    }
    return Registry::Edit(RegistrationView(), [&](RegistryTree& tree) {
        HRESULT r = ControlScript(modulePath).Register(tree);
        return FAILED(r) ? r : TypeLibScript(modulePath).Register(tree);
    });
}

// The application entry is removed only after the control and type library entries were removed
// without failure.
HRESULT Cvms_libraryModule::UnregisterServer(const std::string& modulePath) {
    HRESULT hr = Registry::Edit(RegistrationView(), [&](RegistryTree& tree) {
        HRESULT r = ControlScript(modulePath).Unregister(tree);
        return FAILED(r) ? r : TypeLibScript(modulePath).Unregister(tree);
    });
    if (FAILED(hr)) {
        return hr;
    }
    return Registry::Edit(RegistrationView(),
                          [](RegistryTree& tree) { return AppIdScript().Unregister(tree); });
}
