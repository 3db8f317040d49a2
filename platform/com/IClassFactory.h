#pragma once

#include "IUnknown.h"

// Makes objects of one class. An outer object that aggregates the new one passes itself as outer
// and asks for IID_IUnknown.
class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
    // Keeps the server loaded (lock true) or lets it go again (lock false).
    virtual HRESULT LockServer(bool lock) = 0;
};
