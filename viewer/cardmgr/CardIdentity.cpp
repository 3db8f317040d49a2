/*
 * Classifies a device's first sector and takes its volume serial from it. ReadBootSector opens the
 * device to inspect and reads 512 bytes from offset 0. It requires the 0x55 0xAA signature, then
 * tests in turn for exFAT, for NTFS, for the FAT32 writer's marker and for a plausible FAT
 * parameter block; anything else is None with no serial. The other methods build on that result
 * for messages.
 */
#include "CardIdentity.h"

#include "platform/volume/RawVolume.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Little-endian read: bytes 0x00 0x02 at offset 11 give 512.
uint32_t Le16(const std::array<uint8_t, 512>& s, size_t at) {
    return uint32_t{s[at]} | uint32_t{s[at + 1]} << 8;
}

uint32_t Le32(const std::array<uint8_t, 512>& s, size_t at) {
    return Le16(s, at) | Le16(s, at + 2) << 16;
}

// Zero is refused; 64 passes, 48 fails.
bool PowerOfTwo(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

} // namespace

CardIdentity::BootSector CardIdentity::ReadBootSector(const std::string& device) {
    BootSector result;
    RawVolume volume;
    if (volume.OpenToInspect(device) != RawVolume::OpenResult::Opened)
        return result;
    std::array<uint8_t, 512> boot{};
    if (!volume.ReadAt(0, boot.data(), boot.size()) || boot[510] != 0x55 || boot[511] != 0xAA)
        return result;
    // The OEM name at offset 3 identifies exFAT and NTFS.
    if (std::memcmp(boot.data() + 3, "EXFAT   ", 8) == 0)
        return {Volume::ExFat, Le32(boot, 100)};
    if (std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0)
        return {Volume::Ntfs, Le32(boot, 72)}; // the low half of its 64-bit serial, as the system shows it
    // The marker is tested before the FAT checks because its 0 bytes per sector would fail them.
    const uint32_t bytesPerSector = Le16(boot, 11);
    // The writer's marker: no parameter block, the FAT32 extended boot record with the serial.
    if (bytesPerSector == 0 && boot[13] == 0 && boot[16] == 0 && boot[66] == 0x29 &&
        std::memcmp(boot.data() + 82, "FAT32   ", 8) == 0)
        return {Volume::Marker, Le32(boot, 67)};
    // FAT: a plausible parameter block, then the extended boot record, which sits further on in FAT32.
    if (bytesPerSector < 512 || bytesPerSector > 4096 || !PowerOfTwo(bytesPerSector) ||
        !PowerOfTwo(boot[13]) || boot[16] == 0)
        return result;
    // A 16-bit sectors-per-FAT field of zero means FAT32, which moves the extended boot signature
    // from 38 to 66; the serial follows it at 39 or 67.
    const bool fat32 = Le16(boot, 22) == 0;
    const size_t signature = fat32 ? 66 : 38;
    // A FAT volume without either extended boot signature still counts as FAT, but names no
    // serial.
    if (boot[signature] != 0x29 && boot[signature] != 0x28)
        return {Volume::Fat, std::nullopt};
    return {Volume::Fat, Le32(boot, signature + 1)};
}

std::optional<uint32_t> CardIdentity::ReadVolumeSerial(const std::string& device) {
    return ReadBootSector(device).serial;
}

const char* CardIdentity::VolumeName(Volume volume) {
    switch (volume) {
    case Volume::Fat:
        return "FAT";
    case Volume::ExFat:
        return "exFAT";
    case Volume::Ntfs:
        return "NTFS";
    case Volume::Marker:
        return "an unfinished FAT32 format";
    case Volume::None:
        break;
    }
    return "no known file system";
}

std::string CardIdentity::SerialText(uint32_t serial) {
    char text[16];
    // 0x11EF2128 becomes "11EF-2128".
    std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
    return text;
}
