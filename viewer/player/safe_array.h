#pragma once

#include <cstddef>
#include <memory>

// An owning array of a size fixed when it is made: the elements live as long as the array. Indexing
// outside it yields one shared element of the array's type, reset to its default value at each such
// access, so a stray index reads an empty value and a stray write lands nowhere that matters.
namespace ostd {

template <class T>
class safe_array {
public:
    safe_array() = default;
    explicit safe_array(std::size_t count) : m_data(count != 0 ? std::make_unique<T[]>(count) : nullptr), m_count(count) {}
    safe_array(std::initializer_list<T> values) : safe_array(values.size()) {
        std::size_t i = 0;
        for (const T& v : values)
            m_data[i++] = v;
    }
    safe_array(safe_array&&) noexcept = default;
    safe_array& operator=(safe_array&&) noexcept = default;
    safe_array(const safe_array&) = delete;
    safe_array& operator=(const safe_array&) = delete;

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    T* data() { return m_data.get(); }
    const T* data() const { return m_data.get(); }
    T* begin() { return m_data.get(); }
    T* end() { return m_data.get() + m_count; }
    const T* begin() const { return m_data.get(); }
    const T* end() const { return m_data.get() + m_count; }

    T& operator[](std::size_t i) { return i < m_count ? m_data[i] : Outside(); }
    const T& operator[](std::size_t i) const { return i < m_count ? m_data[i] : Outside(); }

private:
    // The element every index outside the array yields (one per element type; UI thread only).
    static T& Outside() {
        static T outside{};
        outside = T{};
        return outside;
    }

    std::unique_ptr<T[]> m_data;
    std::size_t m_count = 0;
};

} // namespace ostd
