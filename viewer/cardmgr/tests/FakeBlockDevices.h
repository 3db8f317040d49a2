#pragma once
// Test support: a machine's block devices as the drive lists see them, in a scratch folder: a sysfs
// tree (the device folders with their flags, /sys/block and /sys/dev/block links), a folder of device
// nodes that are image files, and a mount table.

#include "platform/paths/SystemRoots.h"
#include "tools/testsupport/FileBytes.h"
#include "viewer/cardmgr/CFat32Format.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace cardtest {

class FakeBlockDevices {
public:
    // The folder a card reader on USB hangs its disks in (their removable flag says a medium is
    // taken out), a built-in card slot's, and an internal disk's.
    static constexpr const char* kUsbReader = "devices/pci0000:00/usb2/2-1/host6/target6:0:0/6:0:0:0/block";
    static constexpr const char* kCardSlot = "devices/platform/soc/mmc_host/mmc0/mmc0:0001/block";
    static constexpr const char* kInternal =
        "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block";

    explicit FakeBlockDevices(const std::filesystem::path& base) : m_base(base) {
        m_roots.mountInfo = (base / "mountinfo").string();
        m_roots.sys = (base / "sys").string();
        m_roots.udevData = (base / "udev").string();
        m_roots.dev = (base / "dev").string();
        std::filesystem::create_directories(base / "dev");
        testsupport::WriteWholeFile(m_roots.mountInfo, "");
    }

    const SystemRoots& Roots() const { return m_roots; }
    // The node of a device: an image file, or missing until the test writes it.
    std::filesystem::path Node(const std::string& name) const { return m_base / "dev" / name; }

    // A disk in the folder `bus` (one of the k... folders), with its device numbers ("8:16").
    void AddDisk(const std::string& bus, const std::string& disk, const std::string& numbers,
                 bool removable) {
        const std::filesystem::path folder = m_base / "sys" / bus / disk;
        testsupport::WriteWholeFile(folder / "removable", removable ? "1\n" : "0\n");
        testsupport::WriteWholeFile(folder / "dev", numbers + "\n");
        std::filesystem::create_directories(m_base / "sys" / "block");
        std::filesystem::create_directory_symlink(std::filesystem::path("..") / bus / disk,
                                                  m_base / "sys" / "block" / disk);
        Link(numbers, std::filesystem::path(bus) / disk);
    }

    // A partition of a disk added before.
    void AddPartition(const std::string& bus, const std::string& disk, const std::string& part,
                      const std::string& numbers) {
        const std::filesystem::path folder = m_base / "sys" / bus / disk / part;
        testsupport::WriteWholeFile(folder / "partition", "1\n");
        testsupport::WriteWholeFile(folder / "dev", numbers + "\n");
        Link(numbers, std::filesystem::path(bus) / disk / part);
    }

    // A sparse image of `bytes` whose first sector is what a format of the viewer writes first.
    static void WriteMarkerImage(const std::filesystem::path& image, uint32_t serial, uint64_t bytes) {
        CFat32Format::Sector sector{};
        CFat32Format::FillMarkerSector(sector, serial);
        testsupport::WriteWholeFile(image, std::string(sector.begin(), sector.end()));
        std::filesystem::resize_file(image, bytes);
    }

private:
    void Link(const std::string& numbers, const std::filesystem::path& target) {
        std::filesystem::create_directories(m_base / "sys" / "dev" / "block");
        std::filesystem::create_directory_symlink(std::filesystem::path("../..") / target,
                                                  m_base / "sys" / "dev" / "block" / numbers);
    }

    std::filesystem::path m_base;
    SystemRoots m_roots;
};

} // namespace cardtest
