#pragma once

#include <string>

// A text of the language table for start-up messages: the table in the program folder first; when
// that has none ("N/A", as on a first start before the table is written, or with an unwritable
// folder), the program's built-in copy of the table.
std::string LoadStartupCaption(const std::string& key);
