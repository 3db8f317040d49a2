// Raised by the text scanner when a separator or literal is not where the grammar expects it.
#pragma once

#include <exception>
#include <memory>
#include <string>

namespace nsutilex {

class scan_error : public std::exception {
public:
    scan_error(const std::wstring& expected, int line, int column);

    // "expected <text> at line: <line> column: <column>." The text belongs to this object (and its
    // copies), so it stays valid for as long as the error does.
    const char* what() const noexcept override { return m_what->c_str(); }

    const std::wstring& expected() const noexcept { return *m_expected; }
    int line() const noexcept { return m_line; }
    int column() const noexcept { return m_column; }

private:
    // Shared so that copying an error never throws.
    std::shared_ptr<const std::wstring> m_expected;
    int m_line;
    int m_column;
    std::shared_ptr<const std::string> m_what;
};

} // namespace nsutilex
