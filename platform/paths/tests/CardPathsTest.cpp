#include "CardPaths.h"

#include <gtest/gtest.h>

namespace {

TEST(CardPaths, BuildsRecordAndHourFolders) {
    EXPECT_EQ(paths::CardRecordFolder("/media/card/"), "/media/card/vorlanth/");
    EXPECT_EQ(paths::CardRecordFolder("/media/card"), "/media/card/vorlanth/");
    EXPECT_EQ(paths::CardRecordFolder("/media/card//"), "/media/card/vorlanth/");
    EXPECT_EQ(paths::CardRecordFolder("/"), "/vorlanth/");
    EXPECT_EQ(paths::HourFolder("/media/card/vorlanth/", 16, 3, 5, 0), "/media/card/vorlanth/16/03/05/00");
}

} // namespace
