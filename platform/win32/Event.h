#pragma once

#include "EventSet.h"

namespace win32 {

// One event on its own (manual or auto reset), for code that waits on a single condition.
class Event {
public:
    static constexpr uint32_t kInfinite = EventSet::kInfinite;
    explicit Event(EventReset kind, bool initiallySet = false) : m_set({kind}) {
        if (initiallySet) {
            m_set.Set(0);
        }
    }
    void Set() { m_set.Set(0); }
    void Reset() { m_set.Reset(0); }
    bool IsSet() const { return m_set.IsSet(0); }
    // True when signalled within timeoutMs (EventSet::kInfinite: for ever).
    bool Wait(uint32_t timeoutMs) { return m_set.WaitOne(0, timeoutMs); }

private:
    EventSet m_set;
};

} // namespace win32
