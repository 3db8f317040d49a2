// A rollback journal for a rewrite in place. A file on a card without room for a second copy is
// overwritten where it lies (see ReplaceFileAt); a kill, an ended session or a pulled card in the middle
// of that would leave a file that is neither the old one nor the new one. Before the first byte is
// written, the old bytes and the new ones go into a journal in the user's state folder
// (<state folder>/journal, made 0700; each journal 0600, written through a temporary, synced and
// renamed), which goes again once the file is whole.
//
// A journal is tied to its file by the file's path, device, inode, file system id, mount id and birth
// time, never by its path alone: another card at the same mount point holds another file. A card
// mounted again (new device and inode numbers) is known by its volume serial together with the file's
// birth time, where the system gives both. It is acted on only when the file's bytes prove what
// happened: the old bytes whole or the new bytes whole (the journal goes), or, at each position, the
// old or the new byte of this rewrite, of a length between the two (the rewrite was cut short, or so
// was the putting back of the old bytes): the old bytes go back whole and synced, then the journal
// goes. Any other file is left as it is; when it is the journal's own file holding other bytes
// (written since), the journal is set aside as <journal>.stale and never applied.
#pragma once

#include "UniqueFd.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace posix {

// Looks for a journal of the file name in the open folder and settles it as above; called before the
// file is read or written. Never blocks and never follows a link at the file's place. True when no
// journal of this file is left afterwards; false when one stays (the file could not be read, the old
// bytes could not be put back, or the rewrite is still running in a live process).
bool SettleRewriteAt(int folderFd, const std::string& name);

// The same for the file at path (links among the folders on the way are followed).
bool SettleRewrite(const std::string& path);

class RewriteJournal {
public:
    // Where the journals are kept: <state folder>/journal.
    static std::string Folder();

    // Stores the journal of a rewrite in place of the file name in the open folder (whose state old
    // gives) from oldBytes to newBytes, synced, and holds it until Finish. Nothing when it could not be
    // stored, or when a journal of this file is still there (unsettled, or another rewrite's that is
    // running): the file must then not be written in place.
    static std::optional<RewriteJournal> Begin(int folderFd, const std::string& name, const struct stat& old,
                                               std::string_view oldBytes, std::string_view newBytes);

    // Once the file holds the new bytes or the old ones again, whole and synced: removes the journal.
    bool Finish();

    RewriteJournal(RewriteJournal&&) = default;
    RewriteJournal& operator=(RewriteJournal&&) = default;

private:
    RewriteJournal(UniqueFd folder, UniqueFd held, std::string name)
        : m_folder(std::move(folder)), m_held(std::move(held)), m_name(std::move(name)) {}

    UniqueFd m_folder; // the journal folder
    UniqueFd m_held;   // the journal itself, locked: no other process settles it while the rewrite runs
    std::string m_name;
};

} // namespace posix
