#pragma once

#include "IUnknown.h"
#include "Variant.h"

#include <string>
#include <vector>

using DISPID = int32_t;
constexpr DISPID DISPID_UNKNOWN = -1;

constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint32_t LOCALE_USER_DEFAULT = 0x400;
constexpr uint32_t LOCALE_SYSTEM_DEFAULT = 0x800;

// The arguments of one dispatch call, in the method's own order: the first argument first. The
// out-parameter that carries a method's result is not among them; it comes back in Invoke's result.
struct DISPPARAMS {
    std::vector<Variant> args;
};

class InterfaceInfo;

// Late-bound calls by dispatch identifier.
class IDispatch : public IUnknown {
public:
    // One type description: the interface's methods with names, identifiers and arguments.
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, uint32_t lcid, const InterfaceInfo** info) = 0;
    // Names are matched without regard to case; an unknown name gets DISPID_UNKNOWN and the call
    // answers DISP_E_UNKNOWNNAME.
    virtual HRESULT GetIDsOfNames(const IID& iid, const std::vector<std::string>& names, uint32_t lcid,
                                  std::vector<DISPID>* ids) = 0;
    // result may be null when the caller wants none.
    virtual HRESULT Invoke(DISPID id, const IID& iid, uint32_t lcid, uint16_t flags, const DISPPARAMS& params,
                           Variant* result) = 0;
};
