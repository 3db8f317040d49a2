#pragma once

#include "CardIdentity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A copy of a card's settings file that a format keeps while the card is being rewritten, and the
// record of the card it belongs to. The record is a small text file beside the copy (same name, ".card"
// in place of ".ini"), so a copy outlives the dialog and the program, and goes back onto its own card
// only: a format that finds the card in the device tells it by its size and volume serials.
struct KeptCopy {
    enum class Stage {
        Kept,      // copied; nothing on the card written yet
        Writing,   // a format is writing the card, or was when it ended without saying more
        Stopped,   // the last format's writes stopped part-way: the card may hold no volume at all
        Formatted, // the new volume is on the card whole; only the settings file is missing from it
    };

    std::string copyPath;              // the settings file's copy
    std::string device;                // the device the card was in when the copy was made
    uint64_t sizeBytes = 0;            // the card's size
    std::optional<uint32_t> oldSerial; // its volume's serial before the viewer first formatted it
    std::vector<uint32_t> newSerials;  // each serial a format of the viewer wrote, or set out to write
    Stage stage = Stage::Kept;
    bool formattedOnce = false; // a format has laid a whole new volume on it
    uint64_t keptAtNs = 0;      // when the copy was made (orders several copies)
    bool hasRecord = false;     // false for a copy whose record is missing or unreadable

    std::string RecordPath() const;

    // Whether this copy belongs to the card: the same size, and a volume carrying a serial a format of
    // the viewer gave it, or its old serial while no format has replaced that volume; or, for a card
    // with no readable volume, a copy whose last format may have been cut short.
    bool BelongsTo(const CardIdentity& card) const;

    // "its own kept copy /path (card of 2.0 GiB, serial 11EF-2128, in /dev/sdb1)": for messages.
    std::string Describe() const;
};

// The kept copies in one folder (the user's state folder, or what a test gives). No Qt; the format
// job's worker thread.
class KeptSettingsStore {
public:
    explicit KeptSettingsStore(std::string folder) : m_folder(std::move(folder)) {}
    const std::string& Folder() const { return m_folder; }

    // Every kept copy in the folder, newest first; copies without a readable record come last.
    std::vector<KeptCopy> List() const;
    // The newest copy that belongs to the card.
    std::optional<KeptCopy> FindFor(const CardIdentity& card) const;
    // Whether a record other than the one of `exceptCopy` names serial, as an old or a new serial.
    bool SerialInUse(uint32_t serial, const std::string& exceptCopy = {}) const;

    // Writes bytes as a new copy and then its record (copy.copyPath and keptAtNs are set); both are
    // on the medium when it returns true. On failure nothing is left behind and error says why.
    bool Create(const std::vector<unsigned char>& bytes, KeptCopy& copy, std::string& error) const;
    // Replaces the copy's record, atomically and durably.
    bool Save(const KeptCopy& copy, std::string& error) const;
    // Deletes the copy, then its record.
    void Remove(const KeptCopy& copy) const;

    // The record's text, and a record read back from it (false for anything else).
    static std::string RecordText(const KeptCopy& copy);
    static bool ParseRecord(const std::string& text, KeptCopy& copy);

private:
    std::string m_folder;
};
