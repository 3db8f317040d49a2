#pragma once

#include "IDispatch.h"

#include <vector>

// A host's call of one dispatch method: Invoke by identifier with the arguments in order; the
// method's 32-bit result (its retval out-parameter) comes back in *ret when the method has one.
inline HRESULT DispatchCall(IDispatch* object, DISPID id, std::vector<Variant> args, int32_t* ret = nullptr) {
    if (object == nullptr) {
        return E_POINTER;
    }
    DISPPARAMS params{std::move(args)};
    Variant result;
    HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, &result);
    if (ret != nullptr) {
        *ret = result.i4();
    }
    return hr;
}
