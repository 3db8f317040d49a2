/*
 * Checks that a card root spelled with no, one or several trailing '/' gives one record folder,
 * both from CardRecordFolder and when built step by step from the drive part, the card folder and
 * a separator.
 */
#include "platform/paths/CardPathParts.h"
#include "platform/paths/CardPaths.h"

#include <gtest/gtest.h>

namespace {

TEST(CardPaths, BuildsRecordAndHourFolders) {
    EXPECT_EQ(paths::CardRecordFolder("/media/card/"), "/media/card/vorlanth/");
    EXPECT_EQ(paths::CardRecordFolder("/media/card"), "/media/card/vorlanth/");
    EXPECT_EQ(paths::CardRecordFolder("/media/card//"), "/media/card/vorlanth/");
    // The root yields "/vorlanth/", not "//vorlanth/".
    EXPECT_EQ(paths::CardRecordFolder("/"), "/vorlanth/");
    // The hour folder's parts are written as two digits each, with no trailing '/'.
    EXPECT_EQ(paths::HourFolder("/media/card/vorlanth/", 16, 3, 5, 0), "/media/card/vorlanth/16/03/05/00");
}

// The log path of an hour is built from the card's drive part, the card folder and a separator.
TEST(CardPaths, DrivePartCardFolderAndSeparator) {
    struct Case {
        const char* root;
        const char* drive;
        const char* folder;
    };
    const Case cases[] = {
        {"/media/card/", "/media/card", "/media/card/vorlanth/"},
        {"/media/card", "/media/card", "/media/card/vorlanth/"},
        {"/media/card//", "/media/card", "/media/card/vorlanth/"},
        {"/", "", "/vorlanth/"},
        {"", "", "/vorlanth/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        std::string path = paths::GetDrivePart(c.root);
        EXPECT_EQ(path, c.drive);
        paths::AppendCardFolder(path);
        paths::AppendSeparator(path);
        EXPECT_EQ(path, c.folder);
        EXPECT_EQ(path, paths::CardRecordFolder(c.root));
        paths::AppendSeparator(path); // already there: unchanged
        EXPECT_EQ(path, c.folder);
    }
}

} // namespace
