#pragma once

#include "IConnectionPoint.h"

// An object with outgoing interfaces.
class IConnectionPointContainer : public IUnknown {
public:
    virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;
};
