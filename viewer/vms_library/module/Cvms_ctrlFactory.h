#pragma once

#include "platform/com/IClassFactory.h"

// The class object of kelvad_vorlanth_ctrl: one per process; every reference to it and every
// LockServer(true) keeps the module loaded. Aggregation is allowed (the outer object asks for
// IID_IUnknown and gets the control's own IUnknown).
class Cvms_ctrlFactory final : public IClassFactory {
public:
    static Cvms_ctrlFactory& Instance();

    HRESULT QueryInterface(const IID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override;
    HRESULT LockServer(bool lock) override;

private:
    Cvms_ctrlFactory() = default;
};
