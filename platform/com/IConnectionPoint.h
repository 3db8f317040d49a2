#pragma once

#include "IUnknown.h"

// One outgoing interface of an object: sinks connect with Advise and get a cookie back.
class IConnectionPoint : public IUnknown {
public:
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    // The sink must answer IDispatch (or the outgoing interface itself).
    virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(uint32_t cookie) = 0;
};
