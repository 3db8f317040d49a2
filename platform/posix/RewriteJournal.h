// A rollback journal for a rewrite in place. A file on a card without room for a second copy is
// overwritten where it lies (see ReplaceFileAt); a kill, an ended session or a pulled card in the middle
// of that would leave a file that is neither the old one nor the new one. Before the first byte is
// written, the old bytes and the new ones go into a journal in the user's state folder
// (<state folder>/journal, made 0700; each journal 0600, written through a temporary, synced and
// renamed), which goes again once the file is whole.
//
// A journal belongs to a file, not to a spelling of its path: a card's FAT file system takes
// setup/setup.ini and SETUP/SETUP.INI for one file, and a reader may come by either (the format job
// comes by the name the card lists). So paths are compared with their ASCII letters folded to one
// case, and the file's device, inode, file system id, mount id and birth time decide which file it
// is: another card at the same mount point holds another file. A card mounted again (new device and
// inode numbers) is known by its volume serial together with the file's birth time, where the system
// gives both. On a file system that tells no case apart, a file is one name in one folder: there the
// same mount and the same path without regard to case are the file, whatever its inode number (a FUSE
// server numbers each spelling of a name apart; kernel FAT numbers an inode anew once it has left the
// cache), as long as the birth times agree.
//
// A journal is acted on only when the file's bytes prove what happened (JudgeRewrite): the old bytes
// whole or the new bytes whole (the journal goes), or, at each position, the old or the new byte of
// this rewrite, of a length between the two (the rewrite was cut short, or so was the putting back of
// the old bytes): the old bytes go back whole and synced, then the journal goes. Any other file is
// left as it is; its journal is set aside as <journal>.stale and never applied.
//
// A journal and its temporary are held (an exclusive flock, HeldFile.h) by the rewrite that made them
// for as long as it runs; one that no process holds is a leftover of a rewrite that was killed.
#pragma once

#include "FileIdentity.h"
#include "UniqueFd.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace posix {

// What a settle leaves of a file: whether it may be taken as it stands.
enum class Settled {
    // It holds a whole file: there was no journal of it, or it holds the old or the new bytes of its
    // rewrite (the old ones put back when it was cut short), or bytes of its own (its journal was set
    // aside).
    Whole,
    // A rewrite of it runs now in a live process: it may be half written.
    Running,
    // A rewrite of it was cut short and could not be undone: the file could not be read, or its old
    // bytes could not be put back. Its journal stays, with them.
    NotUndone,
};

// Looks for the journals of the file name in the open folder and settles them as above; called before
// the file is read or written. Never blocks and never follows a link at the file's place. Also takes
// away journal temporaries that no process holds.
Settled SettleRewriteAt(int folderFd, const std::string& name);

// The same for the file at path (links among the folders on the way are followed).
Settled SettleRewrite(const std::string& path);

// What a settle does with a journal of a file, judged from the file's bytes alone.
enum class JournalVerdict {
    Remove,     // the file holds the old bytes or the new ones whole
    PutOldBack, // at each position the old or the new byte, of a length between the two: cut short
    SetAside,   // anything else: the file was written since, or lost more than this rewrite wrote
};

// The judgement over the file's bytes and the journal's two sides (no I/O). A file longer than both
// sides is SetAside, so a caller need read no more than the longer side and one byte.
JournalVerdict JudgeRewrite(std::string_view file, std::string_view oldBytes, std::string_view newBytes);

// A file on a card that is not mounted, read through other means (the format's tools): what the
// journals say of its bytes. No mount, device or inode ties a journal to such a file, so a journal is
// taken for it only by what is left: its path on the card without regard to case, the card's volume
// serial where the journal names one (one that names another serial is another card's), and bytes that
// hold, at each position, only that rewrite's old or new byte (JudgeRewrite's PutOldBack). Old or new
// bytes whole prove nothing of an owner (a clone, or a card of the same recorder, may hold them too):
// the bytes are kept as they are and the journal stays for the card it may belong to.
struct VolumeRewrite {
    // Whole: take oldBytes when set, else the bytes as read. Running: a journal that would explain the
    // bytes is held by a live rewrite. NotUndone: two journals explain them with other old bytes.
    Settled settled = Settled::Whole;
    std::optional<std::string> oldBytes;
    // The journal that gave oldBytes, for SettleReplaced.
    std::string journal;
    FileIdentity journalFile;
    bool namesTheVolume = false;
};

// Judges the bytes of the file at pathOnVolume ("setup/setup.ini") on the volume with that serial or
// UUID (empty when it has none) against every journal. Changes no journal; never blocks.
VolumeRewrite FindRewriteOnVolume(std::string_view pathOnVolume, std::string_view volume,
                                  std::string_view bytes);

// Once the file FindRewriteOnVolume judged has been replaced with its old bytes (or they are kept
// elsewhere and the file is gone), its journal is done with: removed when it named the volume, else set
// aside (<journal>.stale), as a clone of the card cut short at the same byte would have matched as well.
// Nothing when the journal is another one now, or held by a rewrite.
void SettleReplaced(const VolumeRewrite& rewrite);

class RewriteJournal {
public:
    // Where the journals are kept: <state folder>/journal.
    static std::string Folder();

    // Stores the journal of a rewrite in place of the file name in the open folder (whose state old
    // gives) from oldBytes to newBytes, synced, and holds it until Finish. Nothing when it could not be
    // stored, or when a journal of this file is there under any name (unsettled, or another rewrite's
    // that is running), also one that appears while this one is stored: the file must then not be
    // written in place.
    static std::optional<RewriteJournal> Begin(int folderFd, const std::string& name, const struct stat& old,
                                               std::string_view oldBytes, std::string_view newBytes);

    // Once the file holds the new bytes or the old ones again, whole and synced: removes the journal,
    // when its name still names this one (another rewrite's journal is never removed), and lets it go.
    // Nothing is answered, as nothing hangs on it: a journal that stays is removed by the next settle,
    // which finds its file whole.
    void Finish();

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
