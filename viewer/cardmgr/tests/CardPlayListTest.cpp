// The play list over a generated recorder card and over scripted enumeration orders: one row per
// recording start with the preferred camera, the mode and event filters, the hand-over to the player.

#include "CardImage.h"
#include "tools/testsupport/ScratchDir.h"
#include "viewer/cardmgr/CardPlayList.h"
#include "viewer/recording/RecordTime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using testsupport::ScratchDir;

namespace {

const std::string kCard = std::string(OSTRAKEL_BINARY_DIR) + "/testcards/playlist";

// The caption of a type is its key, so a row shows which type it was given.
std::string KeyAsCaption(const std::string& key) {
    return key;
}

std::string TypeKey(const char* code) {
    return cardtest::TypeCaptionKey(code);
}

// (time, type, file) of each row.
std::vector<std::string> Describe(const std::vector<PlayListRow>& rows) {
    std::vector<std::string> out;
    for (const PlayListRow& r : rows)
        out.push_back(r.number + " " + r.date + " " + r.time + " " + r.typeText + " " + r.fileName);
    return out;
}

std::string Row(int number, const char* time, const char* code, const char* stamp) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", number);
    return std::string(text) + " 2016-03-15 " + time + " " + TypeKey(code) + " 20160315_" + stamp + "_" +
           code + "F.avi";
}

struct FilterCase {
    const char* name;
    PlayListFilter filter;
    std::vector<std::string> codes; // the listed recordings' types, in time order
};

// The card holds one recording of each of DN, DS, PN (hour 12) and PM, PS, DM (hour 13), four cameras each.
const FilterCase kFilterCases[] = {
    {"all", {true, true, false, false, false}, {"DN", "DS", "PN", "PM", "PS"}},
    {"driving normal", {false, true, true, false, false}, {"DN"}},
    {"driving shock", {false, true, false, false, true}, {"DS"}},
    {"driving motion is never listed", {false, true, false, true, false}, {}},
    {"driving every event", {false, true, true, true, true}, {"DN", "DS"}},
    {"parking normal", {false, false, true, false, false}, {"PN"}},
    {"parking motion", {false, false, false, true, false}, {"PM"}},
    {"parking shock", {false, false, false, false, true}, {"PS"}},
    {"parking every event", {false, false, true, true, true}, {"PN", "PM", "PS"}},
    {"no event checked", {false, true, false, false, false}, {}},
};

} // namespace

TEST(CardPlayList, FiltersAGeneratedCard) {
    const std::map<std::string, std::pair<const char*, const char*>> kTimes = {
        {"DN", {"12:00:00", "120000"}},
        {"DS", {"12:01:00", "120100"}},
        {"PN", {"12:02:00", "120200"}},
        {"PM", {"13:00:00", "130000"}},
        {"PS", {"13:01:00", "130100"}}};
    CardPlayList list(KeyAsCaption);
    for (const FilterCase& c : kFilterCases) {
        std::vector<PlayListRow> rows;
        std::vector<int> progress;
        EXPECT_EQ(list.Scan(kCard, c.filter, rows, [&](int p) { progress.push_back(p); }),
                  static_cast<int>(c.codes.size()))
            << c.name;
        std::vector<std::string> want;
        for (const std::string& code : c.codes) {
            const auto& [time, stamp] = kTimes.at(code);
            want.push_back(Row(static_cast<int>(want.size()) + 1, time, code.c_str(), stamp));
        }
        EXPECT_EQ(Describe(rows), want) << c.name;
        for (const PlayListRow& r : rows) {
            EXPECT_TRUE(r.checked) << c.name;
            EXPECT_EQ(r.filePath, fs::path(r.filePath).parent_path().string() + "/" + r.fileName);
        }
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 0) << "the bar is reset when the list is filled";
        for (int p : progress)
            EXPECT_TRUE(p >= 0 && p <= 99) << p;
    }
}

// A card mounted at a folder whose name carries record-type codes is judged by its file names alone.
TEST(CardPlayList, IgnoresCodesInTheMountPath) {
    ScratchDir scratch("playlist-path");
    const fs::path root = scratch.Path() / "PS_DN_PM card";
    fs::create_directories(root);
    fs::copy(kCard, root, fs::copy_options::recursive);
    // Not a recording although it sits in an hour folder and carries a code: no date in its name.
    std::ofstream(root / "vorlanth/16/03/15/12/notes_PS.txt") << std::string(4096, 'x');

    CardPlayList list(KeyAsCaption);
    std::vector<PlayListRow> rows;
    ASSERT_EQ(list.Scan(root.string() + "/", {}, rows), 5);
    EXPECT_EQ(rows[0].typeText, TypeKey("DN"));
    EXPECT_EQ(rows[0].date, "2016-03-15");
    EXPECT_EQ(rows[0].time, "12:00:00");
    EXPECT_EQ(rows[4].typeText, TypeKey("PS"));

    std::vector<PlayListRow> none;
    EXPECT_EQ(list.Scan(scratch.Path().string(), {}, none), 0) << "a folder without vorlanth lists nothing";
}

// The camera chosen for a recording depends on the order the files come in; scripted orders pin it.
TEST(CardPlayList, PrefersTheFrontCameraWhateverTheOrder) {
    struct OrderCase {
        std::vector<std::pair<char, uint64_t>> files; // camera and size, in enumeration order
        std::vector<std::string> want;                // the files listed
    };
    const std::string stem = "20160315_120005_DN";
    const OrderCase kCases[] = {
        {{{'F', 2048}, {'B', 2048}, {'L', 2048}, {'R', 2048}}, {"F"}},
        {{{'B', 2048}, {'F', 2048}, {'L', 2048}, {'R', 2048}}, {"F"}},
        {{{'L', 2048}, {'R', 2048}}, {"L"}},
        {{{'R', 2048}}, {"R"}},
        {{{'R', 2048}, {'L', 2048}}, {"L"}},
        {{{'R', 2048}, {'B', 2048}, {'L', 2048}}, {"B"}},
        {{{'B', 2048}, {'R', 2048}, {'L', 2048}}, {"B"}},
        // A short first file with nothing listed before it: the other cameras are judged against it.
        {{{'F', 100}, {'B', 2048}, {'L', 2048}}, {}},
    };
    CardPlayList list(KeyAsCaption);
    for (const OrderCase& c : kCases) {
        list.Begin({}, 0);
        for (const auto& [camera, size] : c.files)
            list.AddFile("/media/card/vorlanth/16/03/15/12", stem + camera + ".avi", size);
        std::vector<PlayListRow> rows;
        list.Finish(rows);
        std::vector<std::string> got;
        for (const PlayListRow& r : rows)
            got.push_back(r.fileName.substr(stem.size(), 1));
        std::string order;
        for (const auto& f : c.files)
            order += f.first;
        EXPECT_EQ(got, c.want) << order;
    }
}

TEST(CardPlayList, SortsStablyAndDropsShortAndUnknownFiles) {
    CardPlayList list(KeyAsCaption);
    list.Begin({}, 6);
    list.AddFile("/c/vorlanth/16/03/15/13", "20160315_130000_PNF.avi", 4096);
    list.AddFile("/c/vorlanth/16/03/15/12", "20160315_120000_DSF.avi", 4096);
    list.AddFile("/c/vorlanth/16/03/15/12", "20160315_120100_DNF.avi", 1023); // too short
    list.AddFile("/c/vorlanth/16/03/15/12", "20160315_120200_DMF.avi", 4096); // driving motion
    list.AddFile("/c/vorlanth/16/03/15/12", "log.txt", 4096);
    list.AddFile("/c/vorlanth/17/03/15/12", "20160315_120000_PSF.avi", 4096); // same time, later in the scan
    std::vector<PlayListRow> rows;
    ASSERT_EQ(list.Finish(rows), 3);
    EXPECT_EQ(Describe(rows), (std::vector<std::string>{
                                  "001 2016-03-15 12:00:00 " + TypeKey("DS") + " 20160315_120000_DSF.avi",
                                  "002 2016-03-15 12:00:00 " + TypeKey("PS") + " 20160315_120000_PSF.avi",
                                  "003 2016-03-15 13:00:00 " + TypeKey("PN") + " 20160315_130000_PNF.avi"}));
}

// What the disk manager hands the main window: the checked rows renumbered, and the loader's minutes.
TEST(CardPlayList, HandsOverCheckedRowsAndTheirMinutes) {
    std::vector<PlayListRow> rows(5);
    const char* times[] = {"10:15:00", "10:15:30", "10:16:00", "10:15:10", "11:00:59"};
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].number = "00" + std::to_string(i + 1);
        rows[i].date = "2016-03-15";
        rows[i].time = times[i];
        rows[i].fileName = "f" + std::to_string(i + 1);
        rows[i].checked = i == 1 || i == 4;
    }
    const auto chosen = CheckedRowsRenumbered(rows);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].number, "001");
    EXPECT_EQ(chosen[0].fileName, "f2");
    EXPECT_EQ(chosen[1].number, "002");
    EXPECT_EQ(chosen[1].fileName, "f5");

    for (auto& r : rows)
        r.checked = true;
    rows[2].date = "1999-12-31"; // before the loader's years: left out
    EXPECT_EQ(MinuteKeysOfRows(rows),
              (std::vector<int>{MinuteKeyOf(16, 2, 15, 10, 15), MinuteKeyOf(16, 2, 15, 11, 0)}));
}

TEST(CardPlayList, CountsFilesWithoutFollowingLinks) {
    ScratchDir scratch("playlist-count");
    const fs::path root = scratch.Path() / "vorlanth";
    fs::create_directories(root / "16/03");
    std::ofstream(root / "16/03/a.avi") << "a";
    std::ofstream(root / "16/b.avi") << "b";
    fs::create_directory_symlink(root, root / "16/03/loop"); // counted as one entry, never entered
    EXPECT_EQ(CardPlayList::CountFiles(root.string()), 3);
    EXPECT_EQ(CardPlayList::FindRecordFolder(scratch.Path().string()), root.string() + "/");
}
