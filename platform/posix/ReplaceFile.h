// The one way a settings file or a card file is written whole: the viewer's INI files, the recorder's
// settings file and the small files the setup pages leave at a card's root.
#pragma once

#include <string>
#include <string_view>

namespace posix {

// Writes bytes as the file name in the open folder, synced before true is answered (a card may be
// pulled right after). A missing file is created. An existing one is replaced through a temporary
// file beside it, so a write, sync or rename that fails leaves the old file whole; the new file keeps
// the old one's owner, group and mode where the file system can hold them. False, and nothing
// changed, when the name is not a regular file (a symbolic link in its place is never followed), when
// the file is read-only (no write bit at all, even for root, as a card's read-only attribute reads, or
// one this user may not write), or when any write step fails.
bool ReplaceFileAt(int folderFd, const std::string& name, std::string_view bytes);

} // namespace posix
