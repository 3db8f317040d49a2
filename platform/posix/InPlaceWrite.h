// The steps of a rewrite in place, for a file system without room for a second copy of a file (a
// recorder's full card): each step opens the file anew and checks that it is still the very file it
// was, so that a link or another file put in its place meanwhile is never written.
#pragma once

#include "UniqueFd.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace posix {

// Reads the open file whole into held; false unless it holds exactly size bytes.
bool ReadWhole(int fd, size_t size, std::string& held);

// Makes the kernel ask the file system for the open file's size rather than answer from its cache.
// A FUSE server gives each spelling of a name on a FAT card an inode of its own, and the kernel holds
// each one's size for a while (a second by default): after a write by one spelling, another still
// shows the size from before, and a read through it ends there.
void AskSizeAnew(int fd);

// Opens the file name in the folder again with the access given (O_RDONLY, O_WRONLY): the very file of
// `old` (same device and inode), still regular and without further names, which a write in place
// would change as well. Never follows a link, never blocks. Answers its state in now, its size asked
// anew (AskSizeAnew); an empty owner when it is not that file.
UniqueFd OpenCheckedFile(int folderFd, const std::string& name, const struct stat& old, int access,
                         struct stat& now);

// Writes bytes over the file from its start, synced.
bool WriteFromStart(int folderFd, const std::string& name, const struct stat& old, std::string_view bytes);

// Cuts the file to size when it is longer, synced; a file no longer than size is left as it is.
bool CutTo(int folderFd, const std::string& name, const struct stat& old, size_t size);

} // namespace posix
