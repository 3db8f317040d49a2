#pragma once

#include "Guid.h"
#include "HResult.h"
#include "IDispatch.h"

#include <string>
#include <string_view>
#include <vector>

enum class ParamType {
    I4,     // 32-bit integer
    Bstr,   // string
    Ptr,    // address of a caller's buffer (pointer-sized)
    Retval, // the 32-bit out-parameter that carries the result
};

struct ParamInfo {
    std::string name;
    ParamType type = ParamType::I4;
};

struct MethodInfo {
    std::string name;
    DISPID dispid = DISPID_UNKNOWN;
    std::vector<ParamInfo> params; // in call order, the result parameter (if any) last
    std::string help;

    bool HasRetval() const { return !params.empty() && params.back().type == ParamType::Retval; }
    size_t InputCount() const { return params.size() - (HasRetval() ? 1 : 0); }
};

// The type description of one dispatch interface, as a type library holds it.
class InterfaceInfo {
public:
    InterfaceInfo(std::string name, IID iid, std::string help, std::vector<MethodInfo> methods);

    const std::string& Name() const { return m_name; }
    const IID& Iid() const { return m_iid; }
    const std::string& Help() const { return m_help; }
    const std::vector<MethodInfo>& Methods() const { return m_methods; }

    // Case-insensitive lookups; null when absent.
    const MethodInfo* FindByName(std::string_view name) const;
    const MethodInfo* FindByDispid(DISPID id) const;

    // GetIDsOfNames over this description. Only the first name (the method) is looked up; further
    // names (arguments) are matched against that method's parameter names and get their position.
    HRESULT GetIDsOfNames(const std::vector<std::string>& names, std::vector<DISPID>* ids) const;

    // Checks the argument count and each argument's type against the description.
    HRESULT CheckArguments(const MethodInfo& method, const DISPPARAMS& params) const;

private:
    std::string m_name;
    IID m_iid;
    std::string m_help;
    std::vector<MethodInfo> m_methods;
};
