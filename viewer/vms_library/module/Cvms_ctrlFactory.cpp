/*
 * Provides the one class object that makes Cvms_ctrl controls. Instance hands out a function-local
 * static, and its AddRef and Release change the library module's lock count rather than a count of
 * its own. As a result, each reference and each LockServer(true) keeps the module loaded until it
 * is matched by Release or LockServer(false).
 */
#include "Cvms_ctrlFactory.h"

#include "Cvms_ctrl.h"
#include "Cvms_libraryModule.h"

#include <new>

Cvms_ctrlFactory& Cvms_ctrlFactory::Instance() {
    static Cvms_ctrlFactory factory;
    return factory;
}

HRESULT Cvms_ctrlFactory::QueryInterface(const IID& iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    // Release on the factory never frees it; it only lowers the module's lock count.
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

uint32_t Cvms_ctrlFactory::AddRef() {
    return static_cast<uint32_t>(Cvms_libraryModule::Instance().Lock());
}
uint32_t Cvms_ctrlFactory::Release() {
    return static_cast<uint32_t>(Cvms_libraryModule::Instance().Unlock());
}

HRESULT Cvms_ctrlFactory::CreateInstance(IUnknown* outer, const IID& iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // An aggregating outer object may ask only for IID_IUnknown; an outer with any other interface
    // is refused before anything is built.
    if (outer != nullptr && iid != IID_IUnknown) {
        return CLASS_E_NOAGGREGATION;
    }
    auto* ctrl = new (std::nothrow) Cvms_ctrl(outer);
    if (ctrl == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The object starts with one reference on its own IUnknown; the query adds the caller's.
    IUnknown* inner = ctrl->InnerUnknown();
    HRESULT hr = inner->QueryInterface(iid, out);
    // On success the caller holds the only remaining reference; when the query fails, this drops
    // the creation reference as well.
    inner->Release();
    return hr;
}

HRESULT Cvms_ctrlFactory::LockServer(bool lock) {
    if (lock) {
        Cvms_libraryModule::Instance().Lock();
    } else {
        Cvms_libraryModule::Instance().Unlock();
    }
    return S_OK;
}
