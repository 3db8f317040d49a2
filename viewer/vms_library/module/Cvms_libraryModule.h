#pragma once

#include "RegistryScript.h"
#include "platform/com/HResult.h"
#include "platform/com/Registry.h"

#include <atomic>
#include <string>

// The library's COM module: the lock count that DllCanUnloadNow reads (every live control object,
// every reference to the class object and every LockServer(true) holds one), and registration.
//
// Registration writes the application entry (script 101), the control class with its ProgIDs
// (script 104) and the type library entries, into the machine view, or into the user view once
// per-user registration was switched on (DllInstall with "user").
//
// The control is not registered in the "safe for scripting" and "safe for initializing" component
// categories: its methods write files where the caller says and read memory at addresses the
// caller passes, which no script or web page may be allowed to ask for.
class Cvms_libraryModule {
public:
    static Cvms_libraryModule& Instance();

    long Lock() { return ++m_lockCount; }
    long Unlock() { return --m_lockCount; }
    long GetLockCount() const { return m_lockCount.load(); }

    void SetPerUser(bool perUser) { m_perUser = perUser; }
    bool PerUser() const { return m_perUser.load(); }
    Registry::View RegistrationView() const {
        return PerUser() ? Registry::View::User : Registry::View::Machine;
    }

    // modulePath: the library's full path.
    HRESULT RegisterServer(const std::string& modulePath);
    HRESULT UnregisterServer(const std::string& modulePath);

    // The scripts, with their replacements made.
    static RegistryScript AppIdScript();                                // script 101
    static RegistryScript ControlScript(const std::string& modulePath); // script 104
    static RegistryScript TypeLibScript(const std::string& modulePath);

private:
    Cvms_libraryModule() = default;

    std::atomic<long> m_lockCount{0};
    std::atomic<bool> m_perUser{false};
};
