#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What tells one card from another when its device name cannot: a kept settings file must go back
// onto the card it came from, whichever reader slot or device name the card has by then. A card is
// known by its size and the serial number in its volume's boot sector; a card whose format stopped
// part-way may have no volume at all, and then only its size is left. No Qt; any thread.
struct CardIdentity {
    uint64_t sizeBytes = 0;
    std::optional<uint32_t> serial; // the volume serial of its FAT, exFAT or NTFS boot sector
    // Whether the card holds a volume something can read: mounted, readable by mtools, or with a boot
    // sector that names a serial. A card without one may be a card whose own format was cut short.
    bool readable = false;

    // The volume serial in the boot sector of the volume at `device` (a block device or an image
    // file); nothing when its first sector is no FAT, exFAT or NTFS boot sector or cannot be read.
    static std::optional<uint32_t> ReadVolumeSerial(const std::string& device);
    // "11EF-2128": a serial as file managers show it.
    static std::string SerialText(uint32_t serial);
};
