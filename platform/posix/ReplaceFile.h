// The one way a settings file or a card file is written whole: the viewer's INI files, the recorder's
// settings file and the small files the setup pages leave at a card's root.
#pragma once

#include <string>
#include <string_view>

namespace posix {

// Writes bytes as the file name in the open folder, synced before true is answered (a card may be
// pulled right after); true means the new bytes are on the medium. A missing file is created. An
// existing one is replaced through a temporary file beside it, so a write, sync or rename that
// fails leaves the old file whole; the new file keeps the old one's owner, group and mode where the
// file system can hold them. Where the new file cannot be made for want of room (a recorder fills
// its card to the last cluster), the old file (up to 16 MiB) is rewritten in place instead, its
// owner and mode untouched: its old bytes are held in memory and put back (cut to the old size,
// written, synced) when that write fails, as it does when the new bytes need more room than the
// card has; false then, with the old bytes whole unless the medium refuses them too. Before the first
// write in place the old bytes are kept in a journal (RewriteJournal.h), so that a rewrite cut short
// by a kill or a pulled card is undone at the next read or write of the file; without a journal (the
// state folder cannot be written, or an earlier one of this file is still unsettled) no file is
// rewritten in place. Every write first settles the journals of the file, and takes away our own
// temporary files that a killed process left in the folder (those that no writer holds locked,
// HeldFile.h). False, and nothing changed, while a rewrite of the file runs in
// another process or when one was cut short and its old bytes could not be put back (the journal keeps
// them); also when the name is not a regular file (a symbolic link in its place is never
// followed), when the file is read-only (no write bit at all, even for root, as a card's read-only
// attribute reads, or one this user may not write), when a write in place would change a file with
// further names (hard links), or when any other write step fails.
bool ReplaceFileAt(int folderFd, const std::string& name, std::string_view bytes);

} // namespace posix
