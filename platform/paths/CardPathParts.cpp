/*
 * Builds card path strings by trimming trailing '/' characters or appending one separator and the
 * card folder, working on plain strings without touching the file system.
 */
#include "CardPathParts.h"

namespace paths {

std::string GetDrivePart(const std::string& root) {
    std::string drive = root;
    while (!drive.empty() && drive.back() == '/')
        drive.pop_back();
    return drive;
}

void AppendSeparator(std::string& path) {
    if (path.empty() || path.back() != '/')
        path += '/';
}

void AppendCardFolder(std::string& path) {
    AppendSeparator(path);
    path.append("vorlanth");
}

} // namespace paths
