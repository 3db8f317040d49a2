/*
 * Keeps the list of dispatch sinks for one outgoing interface and calls them in the order they
 * connected. Advise stores each sink's interface pointer with a cookie. Unadvise, DisconnectAll
 * and the destructor release that pointer. Every method touches the list only while holding
 * m_lock, and calls into a sink only after letting it go.
 */
#include "ConnectionPoint.h"

ConnectionPoint::~ConnectionPoint() {
    // Releases the reference Advise took for each sink that is still connected.
    DisconnectAll();
}

HRESULT ConnectionPoint::QueryInterface(const IID& iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (iid == nullptr) {
        return E_POINTER;
    }
    *iid = m_outgoing;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
    if (sink == nullptr || cookie == nullptr) {
        return E_POINTER;
    }
    *cookie = 0;
    void* dispatch = nullptr;
    // The reference added by the successful QueryInterface is the one the connection keeps until
    // Unadvise or DisconnectAll.
    if (FAILED(sink->QueryInterface(m_outgoing, &dispatch)) &&
        FAILED(sink->QueryInterface(IID_IDispatch, &dispatch))) {
        return CONNECT_E_CANNOTCONNECT;
    }
    std::lock_guard lock(m_lock);
    *cookie = m_nextCookie++;
    m_connections.push_back({*cookie, static_cast<IDispatch*>(dispatch)});
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie) {
    IDispatch* sink = nullptr;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (it->cookie == cookie) {
                sink = it->sink;
                m_connections.erase(it);
                break;
            }
        }
    }
    if (sink == nullptr) {
        return CONNECT_E_NOCONNECTION;
    }
    // Released after the lock is dropped, since the last Release may run the sink's own code.
    sink->Release();
    return S_OK;
}

void ConnectionPoint::Fire(DISPID id, const DISPPARAMS& params) {
    std::vector<IDispatch*> sinks;
    {
        std::lock_guard lock(m_lock);
        for (const Connection& c : m_connections) {
            if (c.sink != nullptr) {
                // Each sink gets its own reference before the lock is dropped, so an Unadvise from
                // inside a call cannot destroy a sink that is still in the snapshot. A sink
                // connected during Fire is first called on the next Fire.
                c.sink->AddRef();
                sinks.push_back(c.sink);
            }
        }
    }
    for (IDispatch* sink : sinks) {
        sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, nullptr);
        sink->Release();
    }
}

void ConnectionPoint::DisconnectAll() {
    std::vector<Connection> gone;
    {
        std::lock_guard lock(m_lock);
        // Swapping empties the list under the lock, so the Releases below run unlocked and a
        // concurrent Fire sees no sinks.
        gone.swap(m_connections);
    }
    for (const Connection& c : gone) {
        c.sink->Release();
    }
}

size_t ConnectionPoint::SinkCount() const {
    std::lock_guard lock(m_lock);
    return m_connections.size();
}
