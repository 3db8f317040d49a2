#pragma once

#include "IConnectionPoint.h"
#include "IDispatch.h"

#include <mutex>
#include <vector>

// The connection point of one outgoing dispatch interface, owned by its object: it lives inside
// the object and forwards its reference counting to it.
//
// Threads: Advise/Unadvise/Fire may come from any thread; the sink list is guarded by m_lock, which
// is not held while a sink runs (a sink may Unadvise from inside its call).
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IUnknown* owner, const IID& outgoing) : m_owner(owner), m_outgoing(outgoing) {}
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;
    ~ConnectionPoint() override;

    HRESULT QueryInterface(const IID& iid, void** out) override;
    uint32_t AddRef() override { return m_owner->AddRef(); }
    uint32_t Release() override { return m_owner->Release(); }

    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
    HRESULT Unadvise(uint32_t cookie) override;

    // Calls every connected sink in connection order: Invoke (id, IID_NULL, user-default locale,
    // DISPATCH_METHOD, args), no result; failures are ignored.
    void Fire(DISPID id, const DISPPARAMS& params);
    // Drops every sink (the owner is going away).
    void DisconnectAll();
    size_t SinkCount() const;

private:
    struct Connection {
        uint32_t cookie;
        IDispatch* sink;
    };

    IUnknown* const m_owner;
    const IID m_outgoing;
    // --- guarded by m_lock
    mutable std::mutex m_lock;
    std::vector<Connection> m_connections;
    uint32_t m_nextCookie = 1;
};
