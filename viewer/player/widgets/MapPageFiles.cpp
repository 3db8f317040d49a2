/*
 * Hands out the map page and its Leaflet support files, which are carried as resources, and writes
 * the support files below a folder. kSupportFiles pairs each path below the page's folder with its
 * resource name. MapPageSupportFiles turns that table into spans. WriteMapPageSupportFiles walks
 * those spans and hands each file to WriteBelow, which reaches the file's folder by directory
 * descriptors opened one from another, not by joined path strings.
 */
#include "MapPageFiles.h"

#include "map_page_resources.h"

#include "platform/posix/FileIo.h"
#include "platform/posix/OwnFileWrite.h"
#include "platform/posix/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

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

// Writes one file below the open folder, making its folders on the way; no link on the way or at its
// end is followed.
bool WriteBelow(int folderFd, const std::string& relativePath, std::span<const unsigned char> bytes) {
    UniqueFd below;
    int at = folderFd;
    size_t begin = 0;
    // Each slash ends one folder, and the text after the last slash is the file name; for
    // "leaflet/images/marker-icon.png" the loop makes or opens "leaflet", then "images" inside it,
    // and the file is written there.
    for (size_t slash = relativePath.find('/'); slash != std::string::npos;
         slash = relativePath.find('/', begin)) {
        const std::string part = relativePath.substr(begin, slash - begin);
        // An existing folder is reused through EEXIST; if that name is a file or a link, the
        // openat below fails on O_DIRECTORY or O_NOFOLLOW.
        if (::mkdirat(at, part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        // The new descriptor is opened from the old one before the assignment closes the old one,
        // so at stays valid for the openat.
        below = UniqueFd(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!below)
            return false;
        at = below.Get();
        begin = slash + 1;
    }
    UniqueFd fd = posix::OpenOwnFileForWriting(at, relativePath.substr(begin), 0644);
    return fd && posix::WriteAll(fd.Get(), bytes) && fd.Reset() == 0;
}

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
    const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool ok = static_cast<bool>(folderFd);
    for (const MapPageFile& file : MapPageSupportFiles())
        ok = folderFd && WriteBelow(folderFd.Get(), file.relativePath, file.bytes) && !file.bytes.empty() &&
             ok;
    return ok;
}
