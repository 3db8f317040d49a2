/*
 * Answers name and identifier lookups over one interface's method list by linear search, and
 * checks a call's arguments against a method's parameter types. Names compare with NamesEqual, so
 * the case of ASCII letters is ignored.
 */
#include "InterfaceInfo.h"

#include "NameCompare.h"

InterfaceInfo::InterfaceInfo(std::string name, IID iid, std::string help, std::vector<MethodInfo> methods)
    : m_name(std::move(name)), m_iid(iid), m_help(std::move(help)), m_methods(std::move(methods)) {}

// The first match in list order wins.
const MethodInfo* InterfaceInfo::FindByName(std::string_view name) const {
    for (const MethodInfo& m : m_methods) {
        if (NamesEqual(m.name, name)) {
            return &m;
        }
    }
    return nullptr;
}

const MethodInfo* InterfaceInfo::FindByDispid(DISPID id) const {
    for (const MethodInfo& m : m_methods) {
        if (m.dispid == id) {
            return &m;
        }
    }
    return nullptr;
}

HRESULT InterfaceInfo::GetIDsOfNames(const std::vector<std::string>& names, std::vector<DISPID>* ids) const {
    if (ids == nullptr) {
        return E_POINTER;
    }
    // Every slot starts as DISPID_UNKNOWN, so unmatched names stay marked even when the call
    // fails.
    ids->assign(names.size(), DISPID_UNKNOWN);
    if (names.empty()) {
        return E_INVALIDARG;
    }
    const MethodInfo* method = FindByName(names[0]);
    if (method == nullptr) {
        return DISP_E_UNKNOWNNAME;
    }
    (*ids)[0] = method->dispid;
    HRESULT hr = S_OK;
    // Argument names get their index in method->params. For example, names {"Open","path"} for
    // Open(path, mode) give {Open's dispid, 0}. One unknown argument name makes the result
    // DISP_E_UNKNOWNNAME, while the other slots are still filled.
    for (size_t i = 1; i < names.size(); ++i) {
        for (size_t p = 0; p < method->params.size(); ++p) {
            if (NamesEqual(method->params[p].name, names[i])) {
                (*ids)[i] = static_cast<DISPID>(p);
            }
        }
        if ((*ids)[i] == DISPID_UNKNOWN) {
            hr = DISP_E_UNKNOWNNAME;
        }
    }
    return hr;
}

HRESULT InterfaceInfo::CheckArguments(const MethodInfo& method, const DISPPARAMS& params) const {
    // The count leaves out a trailing Retval, so a method (I4 a, Retval r) takes exactly one
    // argument.
    if (params.args.size() != method.InputCount()) {
        return DISP_E_BADPARAMCOUNT;
    }
    for (size_t i = 0; i < params.args.size(); ++i) {
        Variant::Type want = Variant::Type::I4;
        switch (method.params[i].type) {
        case ParamType::I4:
            want = Variant::Type::I4;
            break;
        case ParamType::Bstr:
            want = Variant::Type::Bstr;
            break;
        case ParamType::Ptr:
            want = Variant::Type::Ptr;
            break;
        // Reached only when a Retval stands before the last parameter, because a last Retval lies
        // outside the checked range.
        case ParamType::Retval:
            return DISP_E_BADPARAMCOUNT;
        }
        if (params.args[i].type() != want) {
            return DISP_E_TYPEMISMATCH;
        }
    }
    return S_OK;
}
