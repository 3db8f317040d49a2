#include "CardPaths.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* path;
    const char* folderPart;
    const char* lastComponent;
    const char* withoutFileName;
};

TEST(CardPaths, SplitsNativePaths) {
    const SplitCase cases[] = {
        {"/media/card/vorlanth/16/", "/media/card/vorlanth/16", "16", "/media/card/vorlanth/16/"},
        {"/media/card/vorlanth/16/03/15/12/20160315_120005_DNF.avi", "/media/card/vorlanth/16/03/15/12",
         "20160315_120005_DNF.avi", "/media/card/vorlanth/16/03/15/12/"},
        {"file.avi", "file.avi", "file.avi", "file.avi"},
        {"/", "", "", "/"},
        {"", "", "", ""},
        {"/clip.avi", "", "clip.avi", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(paths::GetFolderPart(c.path), c.folderPart);
        EXPECT_EQ(paths::LastPathComponent(c.path), c.lastComponent);
        EXPECT_EQ(paths::RemoveFileName(c.path), c.withoutFileName);
    }
}

TEST(CardPaths, BuildsRecordAndHourFolders) {
    EXPECT_EQ(paths::CardRecordFolder("/media/card/"), "/media/card/vorlanth/");
    EXPECT_EQ(paths::CardRecordFolder("/media/card"), "/media/card/vorlanth/");
    EXPECT_EQ(paths::CardRecordFolder("/"), "/vorlanth/");
    EXPECT_EQ(paths::HourFolder("/media/card/vorlanth/", 16, 3, 5, 0), "/media/card/vorlanth/16/03/05/00");
}

} // namespace
