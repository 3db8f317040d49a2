#pragma once

#include <span>

// The viewer's built-in text files, by resource number: the recorder's default settings files
// (335 general, 1623 to 1626 one per model). Empty for an unknown number. The bytes live for the
// whole run of the program.
std::span<const unsigned char> LoadTextResource(int id);
