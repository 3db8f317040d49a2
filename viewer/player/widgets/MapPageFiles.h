// The map page map.html and the map library files it loads from beside itself (Debian's Leaflet),
// carried inside the program and written into the program folder at start-up. No Qt.
#pragma once

#include <span>
#include <string>
#include <vector>

struct MapPageFile {
    const char* relativePath; // below the folder of map.html, '/'-separated
    std::span<const unsigned char> bytes;
};

// The page itself (UTF-8 with a byte-order mark, CR LF line ends).
std::span<const unsigned char> MapPageHtml();
// The files the page loads, to be written beside it: leaflet/leaflet.min.js, leaflet/leaflet.css and
// the marker pictures under leaflet/images/.
std::vector<MapPageFile> MapPageSupportFiles();
// Writes the support files below folder, creating their folders; false when any could not be written.
// A link on the way below folder or in a file's place is refused, never followed (see OwnFileWrite.h).
bool WriteMapPageSupportFiles(const std::string& folder);
