// Which settings file goes back onto a card, and what the keep folder keeps beside it, decided from
// what a format finds before it writes: the card's first sector and size, its own settings file, and
// the copies earlier formats kept. No card and no folder: the plan is a value.

#include "viewer/cardmgr/SettingsPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using ListedCopy = SettingsPlan::ListedCopy;
using Refusal = SettingsPlan::Refusal;
using Source = SettingsPlan::Source;
using Stage = KeptCopy::Stage;
using Volume = CardIdentity::Volume;

constexpr uint64_t kSize = 2'201'600'000;
constexpr uint32_t kOldSerial = 0x1A2B3C4D;     // the card's serial before a format of ours wrote it
constexpr uint32_t kWrittenSerial = 0x11EF2128; // the serial a format of ours wrote onto it
constexpr uint32_t kWritingSerial = 0x11EF2129; // the serial a killed format set out to write
constexpr uint32_t kOtherSerial = 0x5E6F7081;   // another card's
const std::string kDevice = "/dev/sdc1";
// In a row: the card's own file is kept beside as a new copy.
const std::string kNew = "(new)";

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The card's settings file as a copy kept it.
const Bytes kKept = Text("[Setup]\r\nChannels=4\r\nSpeedLimit=80\r\nOverwrite=1\r\n");
// A file written on the card since (by the recorder or its setup dialog).
const Bytes kEdited = Text("[Setup]\r\nChannels=2\r\n");

Bytes FirstBytes(const Bytes& bytes, size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}
Bytes WithZeros(Bytes bytes, size_t from, size_t to) {
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
              bytes.begin() + static_cast<std::ptrdiff_t>(to), 0);
    return bytes;
}
Bytes Appended(Bytes bytes, const std::string& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

std::string PathOf(const std::string& name) {
    return name.empty() || name == kNew ? name : "/keep/setup-" + name + ".ini";
}

ListedCopy Listed(const std::string& name, const Bytes& bytes, Stage stage, std::vector<uint32_t> written,
                  std::optional<uint32_t> writing = std::nullopt) {
    ListedCopy listed;
    listed.copy.copyPath = PathOf(name);
    listed.copy.device = "/dev/sdb1";
    listed.copy.sizeBytes = kSize;
    listed.copy.oldSerial = kOldSerial;
    listed.copy.newSerials = std::move(written);
    listed.copy.writingSerial = writing;
    listed.copy.stage = stage;
    listed.copy.keptAtNs = 1'781'000'000'000'000'000;
    listed.copy.hasRecord = true;
    listed.read = true;
    listed.bytes = bytes;
    return listed;
}
// The copy of a format whose write-back never went through: the format wrote kWrittenSerial.
ListedCopy Waiting(const std::string& name, const Bytes& bytes) {
    return Listed(name, bytes, Stage::Formatted, {kWrittenSerial});
}
// The copy of a job that ended before a serial of its reached the card, which still carries kOldSerial.
ListedCopy BeforeWrite(const std::string& name, const Bytes& bytes, Stage stage = Stage::Kept) {
    return Listed(name, bytes, stage, {}, kWritingSerial);
}
// The card's own file, kept beside the copy that went back by a job that ended before its format.
ListedCopy CardFileKept(const std::string& name, const Bytes& bytes) {
    ListedCopy listed = Listed(name, bytes, Stage::Kept, {});
    listed.copy.oldSerial = kWrittenSerial;
    return listed;
}
ListedCopy OfAnotherCard(ListedCopy listed) {
    listed.copy.oldSerial = 0x01020304;
    listed.copy.newSerials = {kOtherSerial};
    return listed;
}
ListedCopy OfSize(ListedCopy listed, uint64_t sizeBytes) {
    listed.copy.sizeBytes = sizeBytes;
    return listed;
}
ListedCopy WithoutRecord(ListedCopy listed) {
    KeptCopy bare;
    bare.copyPath = listed.copy.copyPath;
    listed.copy = bare;
    return listed;
}
ListedCopy Unread(ListedCopy listed) {
    listed.read = false;
    listed.bytes.clear();
    listed.error = listed.copy.copyPath + " is gone";
    return listed;
}
// Another running job holds it.
ListedCopy Held(ListedCopy listed) {
    listed.copy.held = true;
    return listed;
}

CardIdentity Card(std::optional<uint32_t> serial, Volume volume = Volume::Fat, uint64_t sizeBytes = kSize) {
    return CardIdentity{sizeBytes, serial, volume};
}
CardSettings Own(const Bytes& bytes) {
    return CardSettings{CardSettings::State::Read, bytes, {}};
}
CardSettings NoFile() {
    return CardSettings{};
}
CardSettings Unreadable() {
    return CardSettings{CardSettings::State::Failed, {}, "setup/setup.ini: Input/output error"};
}

const char* SourceName(Source source) {
    switch (source) {
    case Source::Own:
        return "own";
    case Source::Copy:
        return "copy";
    case Source::CutShortCopy:
        return "cut-short copy";
    case Source::UnfinishedCopy:
        return "unfinished copy";
    case Source::Default:
        return "default";
    }
    return "?";
}

std::string RecordText(const KeptCopy& copy) {
    return KeptSettingsStore::RecordText(copy);
}

} // namespace

// Each row: what a job finds, and the plan. The copies are listed newest first, as the keep folder's
// listing gives them. `adopted` names the copy taken over as the job's own (the one that goes back, or
// one the card's equal file supersedes); empty, the job keeps a new copy of what goes back.
TEST(SettingsPlan, ChoosesWhatGoesBackAndWhatTheKeepFolderKeeps) {
    const std::string heldForCard =
        "Another format holds the settings file kept for this card (/keep/setup-a.ini): "
        "wait until it has ended";
    struct Row {
        const char* name;
        CardIdentity card;
        CardSettings own;
        std::vector<ListedCopy> copies;
        Source source;
        std::string adopted;
        std::vector<std::string> removed = {};
        std::string cardFile = {}; // the copy that holds the card's own file beside: a name, kNew, or none
        Refusal refusal = Refusal::None;
        std::string reason = {};
    };
    const Row kRows[] = {
        // The card's own file, or the default one.
        {"the card's own file, nothing kept", Card(kOldSerial), Own(kKept), {}, Source::Own, ""},
        {"no settings file, nothing kept", Card(kOldSerial), NoFile(), {}, Source::Default, ""},
        {"an empty settings file", Card(kOldSerial), Own({}), {}, Source::Default, ""},
        {"a file that cannot be read whole, nothing kept",
         Card(kOldSerial),
         Unreadable(),
         {},
         Source::Default,
         "",
         {},
         {},
         Refusal::OwnUnreadable,
         "The settings file could not be read from /dev/sdc1: setup/setup.ini: Input/output error"},
        {"a file that cannot be read whole, a copy kept before the card was written: the old serial sends "
         "no copy back",
         Card(kOldSerial),
         Unreadable(),
         {BeforeWrite("a", kKept)},
         Source::Default,
         "",
         {},
         {},
         Refusal::OwnUnreadable,
         "The settings file could not be read from /dev/sdc1: setup/setup.ini: Input/output error"},

        // A copy names the serial the card carries: its write-back was never verified, and what the card
        // holds at the path is that write-back's debris, or a file written since.
        {"the copy goes back onto a card without a file",
         Card(kWrittenSerial),
         NoFile(),
         {Waiting("a", kKept)},
         Source::Copy,
         "a"},
        {"over an empty file (the write-back's first write)",
         Card(kWrittenSerial),
         Own({}),
         {Waiting("a", kKept)},
         Source::Copy,
         "a"},
        {"over its first bytes (cut short)",
         Card(kWrittenSerial),
         Own(FirstBytes(kKept, 10)),
         {Waiting("a", kKept)},
         Source::CutShortCopy,
         "a"},
        {"over zeros of its size (bytes lost)",
         Card(kWrittenSerial),
         Own(Bytes(kKept.size(), 0)),
         {Waiting("a", kKept)},
         Source::UnfinishedCopy,
         "a"},
        {"over its bytes with a block of zeros",
         Card(kWrittenSerial),
         Own(WithZeros(kKept, 8, 20)),
         {Waiting("a", kKept)},
         Source::UnfinishedCopy,
         "a"},
        {"over a file that cannot be read whole",
         Card(kWrittenSerial),
         Unreadable(),
         {Waiting("a", kKept)},
         Source::UnfinishedCopy,
         "a"},
        {"the card's file equal to the copy: the write-back went through, and the copy is superseded",
         Card(kWrittenSerial),
         Own(kKept),
         {Waiting("a", kKept)},
         Source::Own,
         "a"},
        {"a file written since goes back over by the copy, and is kept beside it",
         Card(kWrittenSerial),
         Own(kEdited),
         {Waiting("a", kKept)},
         Source::Copy,
         "a",
         {},
         kNew},
        {"a file longer than the copy that begins with it is no debris",
         Card(kWrittenSerial),
         Own(Appended(kKept, "Extra=1\r\n")),
         {Waiting("a", kKept)},
         Source::Copy,
         "a",
         {},
         kNew},
        {"a file written since, kept beside already by a job that ended before its format",
         Card(kWrittenSerial),
         Own(kEdited),
         {CardFileKept("e", kEdited), Waiting("a", kKept)},
         Source::Copy,
         "a",
         {},
         "e"},
        {"a file written since, kept beside by a job still running: this one keeps its own",
         Card(kWrittenSerial),
         Own(kEdited),
         {Held(CardFileKept("e", kEdited)), Waiting("a", kKept)},
         Source::Copy,
         "a",
         {},
         kNew},
        {"the serial a killed format set out to write, in its marker",
         Card(kWritingSerial, Volume::Marker),
         NoFile(),
         {Listed("a", kKept, Stage::Writing, {}, kWritingSerial)},
         Source::Copy,
         "a"},
        {"two copies name the card: the newest goes back",
         Card(kWrittenSerial),
         NoFile(),
         {Waiting("a", kKept), Waiting("b", kEdited)},
         Source::Copy,
         "a"},
        {"the newest copy naming the card equals its file; an older one that differs stays",
         Card(kWrittenSerial),
         Own(kKept),
         {Waiting("a", kKept), Waiting("b", kEdited)},
         Source::Own,
         "a"},

        // The card's own file supersedes copies of it that may be its own.
        {"a copy kept before the card was written",
         Card(kOldSerial),
         Own(kKept),
         {BeforeWrite("a", kKept)},
         Source::Own,
         "a"},
        {"a copy of a job killed as it began to write",
         Card(kOldSerial),
         Own(kKept),
         {BeforeWrite("a", kKept, Stage::Writing)},
         Source::Own,
         "a"},
        {"two such copies: the newest is taken over, the other goes",
         Card(kOldSerial),
         Own(kKept),
         {BeforeWrite("a", kKept), BeforeWrite("b", kKept)},
         Source::Own,
         "a",
         {"b"}},
        {"an equal copy whose writes stopped part-way stays",
         Card(kOldSerial),
         Own(kKept),
         {BeforeWrite("a", kKept, Stage::Stopped)},
         Source::Own,
         ""},
        {"an equal copy whose card a format wrote, by the old serial alone, stays",
         Card(kOldSerial),
         Own(kKept),
         {Waiting("a", kKept)},
         Source::Own,
         ""},
        {"an equal copy of a card of another size stays",
         Card(kOldSerial),
         Own(kKept),
         {OfSize(BeforeWrite("a", kKept), kSize + 512)},
         Source::Own,
         ""},
        {"a copy of the card's serial that differs from its file stays",
         Card(kOldSerial),
         Own(kKept),
         {BeforeWrite("a", kEdited)},
         Source::Own,
         ""},
        {"an equal copy whose record is missing stays",
         Card(kOldSerial),
         Own(kKept),
         {WithoutRecord(BeforeWrite("a", kKept))},
         Source::Own,
         ""},
        {"an equal copy that cannot be read stays",
         Card(kOldSerial),
         Own(kKept),
         {Unread(BeforeWrite("a", kKept))},
         Source::Own,
         ""},

        // Copies of other cards are left to them.
        {"another card's copy waits",
         Card(kOldSerial),
         Own(kKept),
         {OfAnotherCard(Waiting("b", kEdited))},
         Source::Own,
         ""},
        {"another card's copy cannot be read",
         Card(kOldSerial),
         Own(kKept),
         {Unread(OfAnotherCard(Waiting("b", kEdited)))},
         Source::Own,
         ""},
        {"the copy's serial on a card of another size",
         Card(kWrittenSerial, Volume::Fat, kSize + 512),
         NoFile(),
         {Waiting("a", kKept)},
         Source::Default,
         ""},
        {"a copy whose record is missing goes onto no card",
         Card(kWrittenSerial),
         NoFile(),
         {WithoutRecord(Waiting("a", kKept))},
         Source::Default,
         ""},
        {"a blank card of the copy's size",
         Card(std::nullopt, Volume::None),
         NoFile(),
         {Waiting("a", kKept)},
         Source::Default,
         ""},

        // A copy that would go back or be superseded is never passed over.
        {"the copy that names the card cannot be read",
         Card(kWrittenSerial),
         NoFile(),
         {Unread(Waiting("a", kKept))},
         Source::Default,
         "",
         {},
         {},
         Refusal::CopyUnreadable,
         "The kept copy of the card's settings file cannot be read: /keep/setup-a.ini is gone"},
        {"another running job holds the copy that names the card",
         Card(kWrittenSerial),
         NoFile(),
         {Held(Waiting("a", kKept))},
         Source::Default,
         "",
         {},
         {},
         Refusal::CopyHeld,
         heldForCard},
        {"... equal to the card's file",
         Card(kWrittenSerial),
         Own(kKept),
         {Held(Waiting("a", kKept))},
         Source::Default,
         "",
         {},
         {},
         Refusal::CopyHeld,
         heldForCard},
        {"... while an older copy names the card too",
         Card(kWrittenSerial),
         NoFile(),
         {Held(Waiting("a", kKept)), Waiting("b", kEdited)},
         Source::Default,
         "",
         {},
         {},
         Refusal::CopyHeld,
         heldForCard},
        {"... and cannot be read",
         Card(kWrittenSerial),
         NoFile(),
         {Held(Unread(Waiting("a", kKept)))},
         Source::Default,
         "",
         {},
         {},
         Refusal::CopyHeld,
         heldForCard},
        {"another running job holds a copy the card's file supersedes",
         Card(kOldSerial),
         Own(kKept),
         {BeforeWrite("b", kKept), Held(BeforeWrite("a", kKept))},
         Source::Default,
         "",
         {},
         {},
         Refusal::CopyHeld,
         "Another format holds a copy of this card's settings file (/keep/setup-a.ini): wait until it has "
         "ended"},
        {"another running job holds another card's copy",
         Card(kOldSerial),
         Own(kKept),
         {Held(OfAnotherCard(Waiting("b", kKept)))},
         Source::Own,
         ""},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const SettingsPlan plan = SettingsPlan::Choose({kDevice, row.card, row.own, row.copies});
        EXPECT_EQ(plan.refusal, row.refusal);
        EXPECT_EQ(plan.reason, row.reason);
        if (plan.Refused()) {
            // Nothing to carry out.
            EXPECT_FALSE(plan.adopted);
            EXPECT_TRUE(plan.removed.empty());
            EXPECT_FALSE(plan.cardFile);
            continue;
        }
        EXPECT_STREQ(SourceName(plan.source), SourceName(row.source));
        EXPECT_EQ(plan.adopted ? plan.adopted->copyPath : "", PathOf(row.adopted));
        // What goes back: the card's own file, the bytes of the copy taken over, or the default file
        // (which the job brings).
        Bytes goesBack;
        if (row.source == Source::Own)
            goesBack = row.own.bytes;
        for (const ListedCopy& listed : row.copies) {
            if (row.source != Source::Own && row.source != Source::Default &&
                listed.copy.copyPath == PathOf(row.adopted))
                goesBack = listed.bytes;
        }
        EXPECT_EQ(plan.settings, goesBack);
        // The copy that holds it through the format: the one taken over, or a new one.
        if (row.source != Source::Default) {
            EXPECT_EQ(plan.copy.copyPath, PathOf(row.adopted));
        }
        std::vector<std::string> removed;
        for (const KeptCopy& copy : plan.removed)
            removed.push_back(copy.copyPath);
        std::vector<std::string> expectedRemoved;
        for (const std::string& name : row.removed)
            expectedRemoved.push_back(PathOf(name));
        EXPECT_EQ(removed, expectedRemoved);
        EXPECT_EQ(!plan.cardFile                    ? ""
                  : plan.cardFile->copyPath.empty() ? kNew
                                                    : plan.cardFile->copyPath,
                  PathOf(row.cardFile));
    }
}

// The records the keep writes: a new copy names the card as it was found (its size, its serial then,
// the device it is in now); a copy taken over names that device and counts the serial its killed job
// set out to write as written once the card carries it; and the undo gets that copy's record back as
// it was.
TEST(SettingsPlan, RecordsNameTheCardAsItWasFound) {
    KeptCopy found;
    found.device = kDevice;
    found.sizeBytes = kSize;
    found.stage = Stage::Kept;
    {
        SCOPED_TRACE("a new copy of the card's own file");
        const SettingsPlan plan = SettingsPlan::Choose({kDevice, Card(kOldSerial), Own(kKept), {}});
        KeptCopy expected = found;
        expected.oldSerial = kOldSerial;
        EXPECT_EQ(RecordText(plan.copy), RecordText(expected));
        EXPECT_FALSE(plan.adopted);
    }
    {
        SCOPED_TRACE("the card's file written since, kept beside the copy that goes back");
        const SettingsPlan plan =
            SettingsPlan::Choose({kDevice, Card(kWrittenSerial), Own(kEdited), {Waiting("a", kKept)}});
        KeptCopy expected = found;
        expected.oldSerial = kWrittenSerial;
        ASSERT_TRUE(plan.cardFile);
        EXPECT_EQ(RecordText(*plan.cardFile), RecordText(expected));
    }
    {
        SCOPED_TRACE("a copy taken over from a job killed while it wrote, its serial in the marker");
        const ListedCopy killed = Listed("a", kKept, Stage::Writing, {kWrittenSerial}, kWritingSerial);
        const SettingsPlan plan =
            SettingsPlan::Choose({kDevice, Card(kWritingSerial, Volume::Marker), NoFile(), {killed}});
        KeptCopy expected = killed.copy;
        expected.device = kDevice;
        expected.newSerials = {kWrittenSerial, kWritingSerial};
        expected.writingSerial.reset();
        EXPECT_EQ(RecordText(plan.copy), RecordText(expected));
        ASSERT_TRUE(plan.adopted);
        EXPECT_EQ(RecordText(*plan.adopted), RecordText(killed.copy));
    }
    {
        SCOPED_TRACE("a copy taken over from a job killed before its serial reached the card");
        const ListedCopy killed = BeforeWrite("a", kKept);
        const SettingsPlan plan = SettingsPlan::Choose({kDevice, Card(kOldSerial), Own(kKept), {killed}});
        KeptCopy expected = killed.copy;
        expected.device = kDevice;
        expected.writingSerial.reset();
        EXPECT_EQ(RecordText(plan.copy), RecordText(expected));
        ASSERT_TRUE(plan.adopted);
        EXPECT_EQ(RecordText(*plan.adopted), RecordText(killed.copy));
    }
}
