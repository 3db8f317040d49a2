#pragma once

#include "Guid.h"
#include "HResult.h"

#include <cstdint>

// The base of every interface: interface lookup and reference counting. An object lives until its
// last Release.
class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    virtual ~IUnknown() = default;
};
