#pragma once

#include "IClassFactory.h"

// Object creation by class identifier. The class's in-process server is the library named by the
// default value of CLSID\{class}\InprocServer32 (user view first, then machine view). The library is
// loaded once per process (dlopen) and its DllGetClassObject export gives the class object.
//
// Answers REGDB_E_CLASSNOTREG when no server is registered, CO_E_DLLNOTFOUND when the library cannot
// be loaded, CO_E_ERRORINDLL when it lacks the export, else what the library answers.
HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** out);
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** out);

// Unloads every loaded server whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// The signatures of an in-process server's exports.
extern "C" {
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
}
