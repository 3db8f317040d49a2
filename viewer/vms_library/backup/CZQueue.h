// A locked first-in first-out list of owned elements.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

// Elements move in and out as unique_ptr, so the queue owns each one until Pop hands it back.
// Every method takes the one mutex, and Pop on an empty queue returns null instead of waiting.
template <class T> class CZQueue {
public:
    void Push(std::unique_ptr<T> element) {
        std::lock_guard lock(m_lock);
        m_elements.push_back(std::move(element));
    }
    std::unique_ptr<T> Pop() {
        std::lock_guard lock(m_lock);
        if (m_elements.empty()) {
            return nullptr;
        }
        std::unique_ptr<T> element = std::move(m_elements.front());
        m_elements.pop_front();
        return element;
    }
    size_t Count() const {
        std::lock_guard lock(m_lock);
        return m_elements.size();
    }
    void Clear() {
        std::lock_guard lock(m_lock);
        m_elements.clear();
    }

private:
    // --- guarded by m_lock
    mutable std::mutex m_lock;
    std::deque<std::unique_ptr<T>> m_elements;
};
