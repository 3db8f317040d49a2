// Kept settings copies and the cards they belong to: which card takes a waiting copy, what a record
// holds after a round trip through its file, and the serials read from real boot sectors.

#include "viewer/cardmgr/KeptSettingsStore.h"
#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/cardmgr/CardIdentity.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

using testsupport::RunTool;
using testsupport::ScratchDir;

namespace {

constexpr uint64_t kSize = 2'201'600'000;

KeptCopy WaitingCopy(KeptCopy::Stage stage, bool formattedOnce) {
    KeptCopy copy;
    copy.copyPath = "/keep/setup-abc123.ini";
    copy.device = "/dev/sdb1";
    copy.sizeBytes = kSize;
    copy.oldSerial = 0x1A2B3C4D;
    copy.newSerials = {0x11EF2128};
    copy.stage = stage;
    copy.formattedOnce = formattedOnce;
    copy.keptAtNs = 1'781'000'000'000'000'000;
    copy.hasRecord = true;
    return copy;
}

CardIdentity Card(uint64_t size, std::optional<uint32_t> serial, bool readable) {
    return CardIdentity{size, serial, readable};
}

} // namespace

TEST(KeptCopy, BelongsOnlyToItsOwnCard) {
    using Stage = KeptCopy::Stage;
    struct Case {
        const char* name;
        Stage stage;
        bool formattedOnce;
        CardIdentity card;
        bool belongs;
    };
    const Case kCases[] = {
        {"the serial the format wrote", Stage::Formatted, true, Card(kSize, 0x11EF2128, true), true},
        {"the same serial on a card of another size", Stage::Formatted, true,
         Card(kSize + 512, 0x11EF2128, true), false},
        {"another card's serial", Stage::Formatted, true, Card(kSize, 0x5E6F7081, true), false},
        {"the old serial once the volume was replaced", Stage::Formatted, true, Card(kSize, 0x1A2B3C4D, true),
         false},
        {"the old serial while the first format stopped part-way", Stage::Stopped, false,
         Card(kSize, 0x1A2B3C4D, true), true},
        {"no volume, the last format stopped part-way", Stage::Stopped, true,
         Card(kSize, std::nullopt, false), true},
        {"no volume, the program ended while writing", Stage::Writing, false,
         Card(kSize, std::nullopt, false), true},
        {"no volume, of another size", Stage::Stopped, false, Card(kSize - 512, std::nullopt, false), false},
        {"no volume, but the format had finished", Stage::Formatted, true, Card(kSize, std::nullopt, false),
         false},
        {"a readable volume without a serial (ext4)", Stage::Stopped, false, Card(kSize, std::nullopt, true),
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WaitingCopy(c.stage, c.formattedOnce).BelongsTo(c.card), c.belongs);
    }
    KeptCopy withoutRecord = WaitingCopy(Stage::Stopped, false);
    withoutRecord.hasRecord = false;
    EXPECT_FALSE(withoutRecord.BelongsTo(Card(kSize, 0x11EF2128, true)))
        << "a copy tied to no card goes nowhere";
}

TEST(KeptSettingsStore, RecordsSurviveTheirFileAndDamagedOnesTieNothing) {
    const ScratchDir dir("kept-settings-store");
    const KeptSettingsStore store(dir.File("keep"));
    const std::vector<unsigned char> settings{'A', '=', '1', '\r', '\n'};
    KeptCopy copy = WaitingCopy(KeptCopy::Stage::Writing, false);
    std::string error;
    ASSERT_TRUE(store.Create(settings, copy, error)) << error;
    EXPECT_EQ(copy.copyPath.rfind(dir.File("keep") + "/setup-", 0), 0u) << copy.copyPath;
    copy.stage = KeptCopy::Stage::Stopped;
    copy.newSerials.push_back(0x11EF2129);
    ASSERT_TRUE(store.Save(copy, error)) << error;

    const auto listed = store.List();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(KeptSettingsStore::RecordText(listed[0]), KeptSettingsStore::RecordText(copy));
    EXPECT_EQ(listed[0].copyPath, copy.copyPath);
    EXPECT_TRUE(store.SerialInUse(0x11EF2129));
    EXPECT_TRUE(store.SerialInUse(0x1A2B3C4D));
    EXPECT_FALSE(store.SerialInUse(0x11EF2129, copy.copyPath));
    EXPECT_TRUE(store.FindFor(Card(kSize, 0x11EF2129, true)).has_value());

    // A record cut short or written over: the copy stays listed, tied to no card.
    for (const std::string& damaged :
         {std::string("device=/dev/sdb1\nsize-bytes=12"), std::string("\x01\x02garbage"),
          std::string("size-bytes=99999999999999999999999\nstage=kept\n")}) {
        std::ofstream(copy.RecordPath(), std::ios::binary | std::ios::trunc) << damaged;
        const auto again = store.List();
        ASSERT_EQ(again.size(), 1u);
        EXPECT_FALSE(again[0].hasRecord);
        EXPECT_EQ(again[0].Describe(), copy.copyPath + " (not tied to a card)");
        EXPECT_FALSE(store.FindFor(Card(kSize, 0x11EF2129, true)).has_value());
    }
    store.Remove(copy);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("keep")));
}

// Serials as the volumes' own tools write them: mkfs.fat for FAT16 and FAT32, and hand-made exFAT and
// NTFS boot sectors; nothing from a sector that is no boot sector.
TEST(CardIdentity, ReadsTheVolumeSerialOfTheBootSector) {
    const ScratchDir dir("card-identity");
    struct Case {
        const char* name;
        std::vector<std::string> mkfs;
        std::optional<uint32_t> serial;
    };
    const Case kCases[] = {
        {"FAT32", {"mkfs.fat", "-F", "32", "-i", "1A2B3C4D"}, 0x1A2B3C4D},
        {"FAT16", {"mkfs.fat", "-F", "16", "-i", "5E6F7081"}, 0x5E6F7081},
        {"zeros", {}, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir.File(std::string(c.name) + ".img");
        std::ofstream(image, std::ios::binary).close();
        std::filesystem::resize_file(image, uint64_t{300} << 20);
        if (!c.mkfs.empty()) {
            auto argv = c.mkfs;
            argv.push_back(image);
            ASSERT_EQ(RunTool(argv).exitCode, 0);
        }
        EXPECT_EQ(CardIdentity::ReadVolumeSerial(image), c.serial);
    }
    struct Sector {
        const char* name;
        const char* oem;
        size_t serialAt;
    };
    for (const Sector& s : {Sector{"exFAT", "EXFAT   ", 100}, Sector{"NTFS", "NTFS    ", 72}}) {
        SCOPED_TRACE(s.name);
        std::array<unsigned char, 512> boot{};
        std::copy_n(s.oem, 8, boot.begin() + 3);
        const unsigned char serial[4] = {0x81, 0x70, 0x6F, 0x5E};
        std::copy_n(serial, 4, boot.begin() + static_cast<long>(s.serialAt));
        boot[510] = 0x55;
        boot[511] = 0xAA;
        const std::string image = dir.File(std::string(s.name) + ".img");
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(boot.data()), 512);
        EXPECT_EQ(CardIdentity::ReadVolumeSerial(image), 0x5E6F7081u);
    }
    EXPECT_EQ(CardIdentity::ReadVolumeSerial(dir.File("missing.img")), std::nullopt);
    EXPECT_EQ(CardIdentity::SerialText(0x11EF2128), "11EF-2128");
}
