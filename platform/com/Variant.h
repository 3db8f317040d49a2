#pragma once

#include <cstdint>
#include <string>
#include <utility>

// One dispatch argument or result: empty, a 32-bit integer, a string (UTF-8, standing in for a
// BSTR), or a pointer-sized value for an argument that is the address of a caller's buffer (an
// address does not fit in 32 bits on 64-bit systems).
class Variant {
public:
    enum class Type : uint16_t { Empty, I4, Bstr, Ptr };

    Variant() = default;
    static Variant I4(int32_t v) {
        Variant r;
        r.m_type = Type::I4;
        r.m_int = v;
        return r;
    }
    static Variant Bstr(std::string s) {
        Variant r;
        r.m_type = Type::Bstr;
        r.m_text = std::move(s);
        return r;
    }
    static Variant Ptr(intptr_t address) {
        Variant r;
        r.m_type = Type::Ptr;
        r.m_int = address;
        return r;
    }
    static Variant Ptr(const void* address) { return Ptr(reinterpret_cast<intptr_t>(address)); }

    Type type() const { return m_type; }
    bool IsEmpty() const { return m_type == Type::Empty; }
    // The values; a value of another type reads as 0 or empty.
    int32_t i4() const { return m_type == Type::I4 ? static_cast<int32_t>(m_int) : 0; }
    intptr_t ptr() const { return m_type == Type::Ptr ? m_int : 0; }
    const std::string& str() const {
        static const std::string kEmpty;
        return m_type == Type::Bstr ? m_text : kEmpty;
    }

    friend bool operator==(const Variant&, const Variant&) = default;

private:
    Type m_type = Type::Empty;
    intptr_t m_int = 0;
    std::string m_text;
};
