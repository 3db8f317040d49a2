#include "MapPageFiles.h"

#include "map_page_resources.h"

#include <filesystem>
#include <fstream>

namespace {

struct Source {
    const char* relativePath;
    const char* resourceName;
};

constexpr Source kSupportFiles[] = {
    {"leaflet/leaflet.min.js", "leaflet.min.js"},
    {"leaflet/leaflet.css", "leaflet.css"},
    {"leaflet/images/marker-icon.png", "marker-icon.png"},
    {"leaflet/images/marker-icon-2x.png", "marker-icon-2x.png"},
    {"leaflet/images/marker-shadow.png", "marker-shadow.png"},
};

} // namespace

std::span<const unsigned char> MapPageHtml() {
    return map_page::Resource("map.html");
}

std::vector<MapPageFile> MapPageSupportFiles() {
    std::vector<MapPageFile> files;
    for (const Source& s : kSupportFiles)
        files.push_back(MapPageFile{s.relativePath, map_page::Resource(s.resourceName)});
    return files;
}

bool WriteMapPageSupportFiles(const std::string& folder) {
    namespace fs = std::filesystem;
    bool ok = true;
    for (const MapPageFile& file : MapPageSupportFiles()) {
        const fs::path path = fs::path(folder) / file.relativePath;
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        out.close();
        ok = ok && !error && out.good() && !file.bytes.empty();
    }
    return ok;
}
