// The library's exports: the five entry points of an in-process server, with C linkage. Nothing
// else leaves the library (exports.map), and no exception crosses its boundary.

#include "Cvms_ctrlFactory.h"
#include "Cvms_libraryModule.h"
#include "kelvad_vorlanth_ids.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <string>
#include <strings.h>

#define KELVAD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's own full path, as the registry records it.
std::string ModulePath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved) == nullptr) {
        return info.dli_fname;
    }
    return resolved;
}

template <class Body> HRESULT Guarded(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace

KELVAD_EXPORT HRESULT DllCanUnloadNow() {
    return Cvms_libraryModule::Instance().GetLockCount() == 0 ? S_OK : S_FALSE;
}

KELVAD_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (clsid != CLSID_kelvad_vorlanth_ctrl) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return Cvms_ctrlFactory::Instance().QueryInterface(iid, out);
}

KELVAD_EXPORT HRESULT DllRegisterServer() {
    return Guarded([] {
        const std::string path = ModulePath();
        if (path.empty()) {
            return E_UNEXPECTED;
        }
        return Cvms_libraryModule::Instance().RegisterServer(path);
    });
}

KELVAD_EXPORT HRESULT DllUnregisterServer() {
    return Guarded([] { return Cvms_libraryModule::Instance().UnregisterServer(ModulePath()); });
}

// commandLine "user" (any case, nothing after it) switches registration to the current user's
// view for the rest of the process.
KELVAD_EXPORT HRESULT DllInstall(int install, const char* commandLine) {
    if (commandLine != nullptr && ::strcasecmp(commandLine, "user") == 0) {
        Cvms_libraryModule::Instance().SetPerUser(true);
    }
    if (install != 0) {
        HRESULT hr = DllRegisterServer();
        if (FAILED(hr)) {
            DllUnregisterServer(); // undo a partial registration
        }
        return hr;
    }
    return DllUnregisterServer();
}
