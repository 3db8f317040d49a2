/*
 * Builds a scan_error holding the expected text, its position and a ready-made message.
 */
#include "scan_error.h"

#include "platform/paths/TextConversion.h"

namespace nsutilex {

scan_error::scan_error(const std::wstring& expected, int line, int column)
    : m_expected(std::make_shared<const std::wstring>(expected)), m_line(line), m_column(column),
      m_what(std::make_shared<const std::string>("expected " + WideToNarrow(expected) +
                                                 " at line: " + std::to_string(line) +
                                                 " column: " + std::to_string(column) + ".")) {}

} // namespace nsutilex
