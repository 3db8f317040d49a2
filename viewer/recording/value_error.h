// Raised when a character has a value the grammar does not allow (for example an unknown event kind).
#pragma once

#include <exception>
#include <memory>
#include <string>

namespace nserror {

template <typename T> class value_error : public std::exception {
public:
    // reason may be null; it must outlive the error (the raisers pass string literals).
    value_error(T got, T expected, const char* reason)
        : m_reason(reason), m_expected(expected), m_got(got),
          m_what(std::make_shared<const std::string>(Text())) {}

    // "unexpected value <got> expected <expected>[ reason: <reason>]." Owned by this object.
    const char* what() const noexcept override { return m_what->c_str(); }

    const char* reason() const noexcept { return m_reason; }
    T expected() const noexcept { return m_expected; }
    T got() const noexcept { return m_got; }

private:
    std::string Text() const {
        std::string text = "unexpected value ";
        text += m_got;
        text += " expected ";
        text += m_expected;
        if (m_reason) {
            text += " reason: ";
            text += m_reason;
        }
        text += ".";
        return text;
    }

    const char* m_reason;
    T m_expected;
    T m_got;
    std::shared_ptr<const std::string> m_what; // shared so that copying an error never throws
};

} // namespace nserror
