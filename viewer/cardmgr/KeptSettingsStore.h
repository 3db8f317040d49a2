#pragma once

#include "CardIdentity.h"
#include "platform/posix/UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A copy of a card's settings file that a format keeps while the card is being rewritten, and the
// record of the card it belongs to. The record is a small text file beside the copy (same name, ".card"
// in place of ".ini"), so a copy outlives the dialog and the program, and goes back onto its own card
// only: a card that has no readable settings file of its own and carries, in its first sector, a
// serial that a format of the viewer wrote for this copy.
struct KeptCopy {
    enum class Stage {
        Kept,      // copied; the card has not been written since
        Writing,   // a format was about to write the card, or was writing it when it ended
        Stopped,   // the last format's writes stopped part-way: the card holds no usable volume
        Formatted, // the new volume is on the card whole; the settings file may be missing or cut short
    };

    std::string copyPath;              // the settings file's copy
    std::string device;                // the device the card was in when the copy was made
    uint64_t sizeBytes = 0;            // the card's size
    std::optional<uint32_t> oldSerial; // its volume's serial when the copy was made
    std::vector<uint32_t> newSerials;  // each serial a format of the viewer wrote onto the card
    // The serial the last format set out to write, while it is not known whether it reached the card
    // (a job that ended without saying more). It names the card as a written serial does, but is never
    // shown as the card's.
    std::optional<uint32_t> writingSerial;
    Stage stage = Stage::Kept;
    uint64_t keptAtNs = 0;  // when the copy was made (orders several copies)
    bool hasRecord = false; // false for a copy whose record is missing or unreadable
    // A running job holds it (the job's lock file names it): no other job takes it over or removes it.
    bool held = false;

    std::string RecordPath() const;

    // Whether a format of the viewer wrote (or may have written) serial for this copy's card.
    bool NamesSerial(uint32_t serial) const;
    // Whether the copy is the card's, to go back onto it (SettingsPlan says over which of its files):
    // the same size, and a first sector carrying a serial a format wrote for this copy.
    bool BelongsTo(const CardIdentity& card) const;
    // Whether the card may be this copy's card, for naming the copies that wait: BelongsTo, or the
    // serial the card had when the copy was made while no format has written the card since. Which
    // copies a card's own file supersedes is SettingsPlan's to say.
    bool MayBeOf(const CardIdentity& card) const;

    // "/path (card of 2.0 GiB, serial 11EF-2128, in /dev/sdb1)": for messages. Only a serial that is
    // known to be on the card is shown.
    std::string Describe() const;
};

// The kept copies in one folder (the user's state folder, or what a test gives). No Qt; the format
// job's worker thread, in any number of processes at once: whatever chooses a serial or changes a
// record or copy does so holding the folder's lock (TakeLock).
class KeptSettingsStore {
public:
    static constexpr size_t kMaxRecordBytes = 4096;
    // A kept copy is a settings file: larger files are never kept.
    static constexpr size_t kMaxCopyBytes = 1u << 20;

    explicit KeptSettingsStore(std::string folder) : m_folder(std::move(folder)) {}
    const std::string& Folder() const { return m_folder; }

    // Makes the folder (and the folders above it that are missing), readable by this user only. False,
    // with error naming the folder and the reason, when it cannot be made or a file has its name.
    bool MakeFolder(std::string& error) const;

    // The folder's lock (flock on its ".lock" file), shared by every process of the user; released
    // when the object goes. Held() is false, with error set, when the folder cannot be made or the
    // lock was not given within a deadline.
    class Lock {
    public:
        Lock() = default;
        Lock(Lock&& other) noexcept;
        Lock& operator=(Lock&&) = delete;
        Lock(const Lock&) = delete;
        ~Lock();
        bool Held() const { return m_fd >= 0; }

    private:
        friend class KeptSettingsStore;
        int m_fd = -1;
    };
    Lock TakeLock(std::string& error) const;

    struct Listing {
        std::vector<KeptCopy> copies;       // newest first; copies without a readable record last
        std::vector<std::string> passedOver; // entries named like copies or records that are no regular file
        std::vector<uint32_t> reservedSerials; // serials running jobs are about to write (ReserveSerial)
        std::vector<std::string> runningCards;  // the card keys of running jobs
    };
    // Every kept copy in the folder; the folder is read once.
    Listing List() const;

    // Removes what killed jobs left: lock files and temporary files no one holds, records whose copy is
    // gone. A copy with its record stays, to be found by its card. Call it holding the lock.
    void RemoveLeftovers() const;

    // A serial from `first` on that no record or running job names and that differs from `avoid`.
    static uint32_t ChooseSerial(uint32_t first, const Listing& listing, std::optional<uint32_t> avoid);

    // A running job's lock file, "job-XXXXXX", naming its card, the serial it is about to write and the
    // copies it holds. Locked (flock) while the object lives, removed when it goes: a job runs exactly
    // while its file is locked, however its process ends, and a file no one holds is a leftover.
    class JobLockFile {
    public:
        JobLockFile() = default;
        JobLockFile(JobLockFile&& other) noexcept = default;
        JobLockFile& operator=(JobLockFile&& other) noexcept;
        JobLockFile(const JobLockFile&) = delete;
        JobLockFile& operator=(const JobLockFile&) = delete;
        ~JobLockFile() { End(); }
        bool Held() const { return static_cast<bool>(m_fd); }
        const std::string& Path() const { return m_path; }
        // Removes the file and lets the lock go: the card, the serial and the copies are free.
        void End();

    private:
        friend class KeptSettingsStore;
        bool Write(std::string& error);

        UniqueFd m_fd;
        std::string m_path;
        std::string m_cardKey;
        std::optional<uint32_t> m_serial;
        std::vector<std::string> m_copies; // names in the folder
    };

    // What tells the device a card is in from any other while a job runs, as text: the card's
    // posix::FileIdentity::CardOf (a loop device is its image, a partition its whole disk). Empty when it
    // cannot be looked at.
    static std::string CardKey(const std::string& device);
    // Starts a job on the card with cardKey: a held lock file naming the card. Not held when another
    // running job has the card (busy set) or the file cannot be made (error set). Hold the folder's lock.
    JobLockFile ReserveCard(const std::string& cardKey, bool& busy, std::string& error) const;
    // Marks serial as about to be written by the job, so that a job choosing at the same time, with or
    // without a copy to keep, takes another. Hold the folder's lock.
    bool ReserveSerial(JobLockFile& job, uint32_t serial, std::string& error) const;
    // Names the copies the job holds (their paths, replacing what it named before): List marks them
    // held while the job runs. Hold the folder's lock.
    bool HoldCopies(JobLockFile& job, const std::vector<std::string>& copies, std::string& error) const;

    // A temporary file in the folder, "tmp-<tag>-XXXXXX.ini", held (never swept) while the descriptor
    // is open; path names it. Invalid, with error set, when it cannot be made. Every temporary of the
    // store is made so, and RemoveLeftovers sweeps those no one holds.
    UniqueFd CreateTemporary(const std::string& tag, std::string& path, std::string& error) const;

    // Writes bytes as a new copy and its record (copy.copyPath and keptAtNs are set); both are on the
    // medium when it returns true, and a kill at any point leaves either both or only leftovers that
    // RemoveLeftovers takes away. On failure nothing is left behind and error says why. Hold the lock.
    bool Create(const std::vector<unsigned char>& bytes, KeptCopy& copy, std::string& error) const;
    // Replaces the copy's record, atomically and durably. Hold the lock.
    bool Save(const KeptCopy& copy, std::string& error) const;
    // Deletes the copy, then its record. False, with error set, when the copy stays (a record left
    // alone goes as a leftover).
    bool Remove(const KeptCopy& copy, std::string& error) const;
    void Remove(const KeptCopy& copy) const {
        std::string ignored;
        Remove(copy, ignored);
    }
    // The copy's bytes, read whole (a regular file, not through a link, at most kMaxCopyBytes).
    static bool ReadCopy(const KeptCopy& copy, std::vector<unsigned char>& bytes, std::string& error);

    // The record's text, and a record read back from it (false for anything else).
    static std::string RecordText(const KeptCopy& copy);
    static bool ParseRecord(const std::string& text, KeptCopy& copy);

private:
    UniqueFd OpenFolder() const;
    // "tmp-<stem>XXXXXX<suffix>".
    UniqueFd CreateTemporary(const std::string& stem, const std::string& suffix, std::string& path,
                             std::string& error) const;

    std::string m_folder;
};
