#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What tells one card from another when its device name cannot: a kept settings file must go back
// onto the card it came from, whichever reader slot or device name the card has by then. A card is
// known by its size and the serial number in its first sector: the serial of its volume's boot
// sector, or the serial a format of the viewer put there with its very first write (the writer's
// marker sector), so that a card whose format stopped part-way still names that format. No Qt; any
// thread.
struct CardIdentity {
    // What the first sector holds.
    enum class Volume {
        None,   // nothing known: zeros, damage, or a sector that cannot be read
        Fat,    // a FAT12/16/32 boot sector
        ExFat,  // an exFAT boot sector: a volume, but mtools cannot read its files
        Ntfs,   // an NTFS boot sector: likewise
        Marker, // the FAT32 writer's marker: a format of the viewer began writing and did not finish
    };
    struct BootSector {
        Volume volume = Volume::None;
        std::optional<uint32_t> serial;
    };

    uint64_t sizeBytes = 0;
    std::optional<uint32_t> serial; // the serial of the first sector (see BootSector)
    Volume volume = Volume::None;

    // The first sector of the volume at `device` (a block device or an image file).
    static BootSector ReadBootSector(const std::string& device);
    // Its serial alone; nothing when the first sector names none.
    static std::optional<uint32_t> ReadVolumeSerial(const std::string& device);
    // "11EF-2128": a serial as file managers show it.
    static std::string SerialText(uint32_t serial);
    // "exFAT", "NTFS", ...: the volume's kind for a message.
    static const char* VolumeName(Volume volume);
};
