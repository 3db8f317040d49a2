/*
 * Maps the viewer's built-in text resource numbers to embedded file names and returns
 * viewer_res::Resource's bytes, or an empty span for any number not listed.
 */
#include "TextResource.h"

#include "viewer_res_resources.h"

#include <string_view>

namespace {

struct TextFile {
    int id;
    std::string_view fileName;
};

constexpr TextFile kTextFiles[] = {
    {335, "setup_335.ini"},   {1623, "setup_1623.ini"}, {1624, "setup_1624.ini"},
    {1625, "setup_1625.ini"}, {1626, "setup_1626.ini"},
};

} // namespace

std::span<const unsigned char> LoadTextResource(int id) {
    for (const TextFile& f : kTextFiles)
        if (f.id == id)
            return viewer_res::Resource(f.fileName);
    return {};
}
