/*
 * Resolves a class ID through the registry's InprocServer32 value to a shared library, loads each
 * path once and keeps its handle, and asks the library's DllGetClassObject for the requested
 * interface. CoCreateInstance builds on this by getting the IClassFactory, creating the instance
 * and releasing the factory. CoFreeUnusedLibraries closes each cached library whose
 * DllCanUnloadNow answers S_OK. The cache is guarded by one mutex.
 */
#include "ComObjects.h"

#include "Registry.h"

#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>

namespace {

// The loaded in-process servers of this process, by path.
class ServerLibraries {
public:
    // A function-local static is initialised once, even when first reached from several threads.
    static ServerLibraries& Instance() {
        static ServerLibraries libraries;
        return libraries;
    }

    // The library's handle, loading it on first use; null when it cannot be loaded.
    void* Load(const std::string& path) {
        std::lock_guard lock(m_lock);
        if (auto it = m_handles.find(path); it != m_handles.end()) {
            return it->second;
        }
        // RTLD_NOW resolves every symbol at load, so unresolved symbols fail here; RTLD_LOCAL
        // keeps one server's symbols out of the others.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            std::fprintf(stderr, "com: cannot load %s: %s\n", path.c_str(), why ? why : "?");
            // Failed loads are not cached, so the next request tries again.
            return nullptr;
        }
        m_handles.emplace(path, handle);
        return handle;
    }

    void FreeUnused() {
        std::lock_guard lock(m_lock);
        for (auto it = m_handles.begin(); it != m_handles.end();) {
            auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(it->second, "DllCanUnloadNow"));
            // A library without DllCanUnloadNow is never unloaded.
            if (canUnload != nullptr && canUnload() == S_OK) {
                ::dlclose(it->second);
                // erase returns the following iterator, which keeps the walk valid.
                it = m_handles.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    // --- guarded by m_lock
    std::mutex m_lock;
    std::map<std::string, void*> m_handles;
};

} // namespace

HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    auto path = Registry::LookupString("CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "");
    // A missing value and an empty one both count as not registered.
    if (!path || path->empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    void* handle = ServerLibraries::Instance().Load(*path);
    if (handle == nullptr) {
        return CO_E_DLLNOTFOUND;
    }
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        return CO_E_ERRORINDLL;
    }
    // Whatever the server returns passes through unchanged.
    return getClassObject(clsid, iid, out);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) {
        return hr;
    }
    // The factory is released whether or not creation succeeds.
    hr = factory->CreateInstance(outer, iid, out);
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    ServerLibraries::Instance().FreeUnused();
}
