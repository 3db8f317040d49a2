#pragma once
// Test support for the card jobs and dialogs: FAT32 card images made with dosfstools and filled with
// mtools, a mount backend for image files, loop devices, fake tools for the failure paths, and the
// recording types' caption keys.

#include "tools/testsupport/RunTool.h"
#include "viewer/cardmgr/CardMounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace cardtest {

using testsupport::RunTool;

// About 2.1 GB, sparse: with the recorder's 32 KB clusters, enough of them for mtools to take the
// volume for FAT32.
constexpr uint64_t kCardSectors = 4300000;
// A card for the checker, whose bad-cluster scan reads every cluster: 4 KB clusters on about 300 MB.
constexpr uint64_t kSmallCardSectors = 600000;

inline void UseQuietMtools() {
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ::setenv("MTOOLSRC", "/dev/null", 1);
}

inline std::vector<unsigned char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that differ from line to line, like a settings file, of the given size.
inline std::vector<unsigned char> SettingsBytes(size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "KEY_" + std::to_string(i) + " = " + std::to_string(i * 7919 % 1000) + "\r\n";
    text.resize(size);
    return {text.begin(), text.end()};
}

// A FAT32 card image as a recorder leaves it: the recording folders with files, and, when settings
// is given, setup/setup.ini holding it. serial: the volume's serial in hex (random when empty);
// sectors: the card's size (kCardSectors, or kSmallCardSectors for a small one, when 0).
inline void MakeCardImage(const std::string& image, const std::vector<unsigned char>* settings,
                          const std::string& scratchFolder, bool small = false,
                          const std::string& serial = {}, uint64_t sectors = 0) {
    UseQuietMtools();
    std::ofstream(image, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(image, (sectors != 0 ? sectors
                                         : small      ? kSmallCardSectors
                                                      : kCardSectors) *
                                            512);
    std::vector<std::string> mkfs{"mkfs.fat", "-F", "32", "-s",     small ? "8" : "64",
                                  "-R",       "32", "-n", "OLDCARD"};
    if (!serial.empty())
        mkfs.insert(mkfs.end(), {"-i", serial});
    mkfs.push_back(image);
    ASSERT_EQ(RunTool(mkfs).exitCode, 0);
    ASSERT_EQ(RunTool({"mmd", "-i", image, "::/vorlanth", "::/vorlanth/16", "::/vorlanth/16/03"}).exitCode,
              0);
    const std::string recording = scratchFolder + "/20160315_120000_DNF.avi";
    WriteAll(recording, std::vector<unsigned char>(8192, 0x42));
    ASSERT_EQ(RunTool({"mcopy", "-i", image, recording, "::/vorlanth/16/03/"}).exitCode, 0);
    if (settings != nullptr) {
        const std::string file = scratchFolder + "/setup-source.ini";
        WriteAll(file, *settings);
        ASSERT_EQ(RunTool({"mmd", "-i", image, "::/setup"}).exitCode, 0);
        ASSERT_EQ(RunTool({"mcopy", "-i", image, file, "::/setup/setup.ini"}).exitCode, 0);
    }
}

// The settings file on a card image, read with mtools; nothing when it is not there.
inline bool ReadSettingsFromImage(const std::string& image, const std::string& scratchFolder,
                                  std::vector<unsigned char>& out) {
    const std::string file = scratchFolder + "/setup-readback.ini";
    std::filesystem::remove(file);
    if (RunTool({"mcopy", "-n", "-i", image, "::/setup/setup.ini", file}).exitCode != 0)
        return false;
    out = ReadAll(file);
    return true;
}

// What a format must leave alone when it refuses: the first 4 MiB of the image.
inline std::vector<unsigned char> Head(const std::string& image) {
    std::ifstream in(image, std::ios::binary);
    std::vector<unsigned char> bytes(4u << 20);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// An image file stands for a card that is mounted where the test says (mountedAt, empty: nowhere):
// "unmounting" records the call and takes it out, "mounting" puts it at /media/test/CARD. Other
// volumes may be said to be mounted at folders (others: folder -> source).
class ImageMounter : public CardMounter {
public:
    explicit ImageMounter(bool canMount = false, std::string mountedNow = {})
        : mountedAt(std::move(mountedNow)), m_canMount(canMount) {}
    std::string MountPointOf(const std::string&) const override { return mountedAt; }
    std::string SourceMountedAt(const std::string& mountPoint) const override {
        const auto it = others.find(mountPoint);
        return it == others.end() ? std::string() : it->second;
    }
    Result Unmount(const std::string& device, const std::string& mountPoint) override {
        unmounted.push_back(device + " at " + mountPoint);
        if (emptyOnUnmount && !mountedAt.empty()) // what the folder shows once the volume has left it
            for (const auto& entry : std::filesystem::directory_iterator(mountedAt))
                std::filesystem::remove_all(entry.path());
        mountedAt.clear();
        return {true, false, {}};
    }
    bool CanMount() const override { return m_canMount; }
    Result Mount(const std::string& device, std::string& mountPoint) override {
        mounted.push_back(device);
        mountPoint = mountedAt = "/media/test/CARD";
        return {true, false, {}};
    }
    std::string mountedAt;
    bool emptyOnUnmount = false; // mountedAt is a real folder standing for the mounted card
    std::map<std::string, std::string> others;
    std::vector<std::string> unmounted;
    std::vector<std::string> mounted;

private:
    bool m_canMount;
};

// A folder of tools: links to the real ones named, and scripts standing in for others.
class ToolFolder {
public:
    explicit ToolFolder(std::string path) : m_path(std::move(path)) {
        std::filesystem::create_directories(m_path);
    }
    void Link(const std::string& tool) {
        for (const char* folder : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
            if (std::filesystem::exists(std::string(folder) + tool)) {
                std::filesystem::create_symlink(std::string(folder) + tool, m_path + "/" + tool);
                return;
            }
        }
        FAIL() << tool << " is not installed";
    }
    void Script(const std::string& tool, const std::string& body) {
        const std::string path = m_path + "/" + tool;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A loop device over an image, detached at the end; Device() is empty when losetup does not work here.
class LoopDevice {
public:
    LoopDevice() = default;
    explicit LoopDevice(const std::string& image) { Attach(image); }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    // Attaches the image with losetup's further options ("-r", "--sector-size 4096"); false when
    // losetup does not work here. at: the loop device to use (a card put back into the same slot);
    // the first free one when empty.
    bool Attach(const std::string& image, const std::vector<std::string>& options = {},
                const std::string& at = {}) {
        std::vector<std::string> argv{"losetup", "--show"};
        argv.push_back(at.empty() ? "-f" : at);
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(image);
        auto result = RunTool(argv);
        if (!at.empty()) {
            // The slot is free again only once its detach has gone through, and a test running beside
            // this one may have taken it meanwhile for a while (losetup -f): wait for it to be free.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (result.exitCode != 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                result = RunTool(argv);
            }
            if (result.exitCode != 0)
                return false;
            m_device = at;
            return true;
        }
        if (result.exitCode != 0 || result.output.rfind("/dev/", 0) != 0)
            return false;
        m_device = result.output.substr(0, result.output.find('\n'));
        return true;
    }
    ~LoopDevice() { Detach(); }
    // The card taken out of its slot.
    void Detach() {
        if (!m_device.empty())
            RunTool({"losetup", "-d", m_device});
        m_device.clear();
    }
    const std::string& Device() const { return m_device; }

private:
    std::string m_device;
};

// A wrong free-cluster count in the FSInfo sector and a lost cluster chain in the first FAT: what
// fsck.fat reports and repairs.
inline void DamageFsInfoAndFat(const std::string& image) {
    const auto patch32 = [&image](uint64_t offset, uint32_t value) {
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(offset));
        const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                               static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
        out.write(bytes, 4);
    };
    const auto head = Head(image);
    const uint32_t reservedSectors = uint32_t{head[14]} | uint32_t{head[15]} << 8;
    patch32(512 + 488, 5);
    patch32(uint64_t{reservedSectors} * 512 + 100 * 4, 0x0FFFFFFF);
}

// Marks every free cluster of a FAT32 image bad in each FAT, with no free cluster in the FSInfo
// sector: a card full to its last cluster, as a recorder leaves it, without writing gigabytes.
inline void MarkFreeClustersBad(const std::string& image) {
    const auto head = Head(image);
    const auto word = [&head](size_t at) { return uint32_t{head[at]} | uint32_t{head[at + 1]} << 8; };
    const auto dword = [&](size_t at) { return word(at) | word(at + 2) << 16; };
    const uint32_t bytesPerSector = word(11);
    const uint32_t sectorsPerCluster = head[13];
    const uint32_t reserved = word(14);
    const uint32_t fats = head[16];
    const uint32_t fatSectors = dword(36);
    const uint32_t clusters = (dword(32) - reserved - fats * fatSectors) / sectorsPerCluster;
    std::fstream card(image, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<unsigned char> fat(size_t{fatSectors} * bytesPerSector);
    card.seekg(static_cast<std::streamoff>(uint64_t{reserved} * bytesPerSector));
    card.read(reinterpret_cast<char*>(fat.data()), static_cast<std::streamsize>(fat.size()));
    for (uint32_t cluster = 2; cluster < clusters + 2 && cluster * 4 + 4 <= fat.size(); ++cluster) {
        unsigned char* entry = fat.data() + size_t{cluster} * 4;
        if ((uint32_t{entry[0]} | uint32_t{entry[1]} << 8 | uint32_t{entry[2]} << 16 |
             uint32_t{entry[3] & 0x0Fu} << 24) == 0) {
            entry[0] = 0xF7;
            entry[1] = entry[2] = 0xFF;
            entry[3] = static_cast<unsigned char>((entry[3] & 0xF0) | 0x0F);
        }
    }
    for (uint32_t copy = 0; copy < fats; ++copy) {
        card.seekp(
            static_cast<std::streamoff>((uint64_t{reserved} + uint64_t{copy} * fatSectors) * bytesPerSector));
        card.write(reinterpret_cast<const char*>(fat.data()), static_cast<std::streamsize>(fat.size()));
    }
    const unsigned char none[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}; // free count, next free
    card.seekp(static_cast<std::streamoff>(uint64_t{word(48)} * bytesPerSector + 488));
    card.write(reinterpret_cast<const char*>(none), sizeof none);
    ASSERT_TRUE(card.good());
}

// The language table's key of a recording type's caption ("DN" driving normal ... "PS" parking
// shock); empty for any other code.
inline std::string TypeCaptionKey(const char* code) {
    static const std::pair<const char*, const char*> kKeys[] = {
        {"DN", "IDS_CAPTION_MODE_DRIVING_NORMAL_QUARNETIX"},
        {"DM", "IDS_CAPTION_MODE_DRIVING_MOTION_QUARNETIX"},
        {"DS", "IDS_CAPTION_MODE_DRIVING_SHOCK_QUARNETIX"},
        {"PN", "IDS_CAPTION_MODE_PARKING_NORMAL_QUARNETIX"},
        {"PM", "IDS_CAPTION_MODE_PARKING_MOTION_QUARNETIX"},
        {"PS", "IDS_CAPTION_MODE_PARKING_SHOCK_QUARNETIX"},
    };
    for (const auto& [c, key] : kKeys)
        if (std::string(c) == code)
            return key;
    return {};
}

} // namespace cardtest
