/*
 * Checks that a GUID prints in braced, upper-case hex form and that parsing takes that text back,
 * also accepting lower case and missing braces. Parsing must refuse a missing closing brace, a
 * misplaced dash, a non-hex digit, trailing text and an empty string.
 */
#include "platform/com/Guid.h"

#include <gtest/gtest.h>

namespace {

TEST(Guid, TextFormsRoundTrip) {
    const GUID clsid{0xBFE7E6BC, 0xCD6D, 0x4052, {0xA1, 0xE3, 0xDB, 0xCA, 0x40, 0x3E, 0xCB, 0x9F}};
    EXPECT_EQ(GuidToString(clsid), "{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}");
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}", true},   {"{bfe7e6bc-cd6d-4052-a1e3-dbca403ecb9f}", true},
        {"BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F", true},     {"{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F", false},
        {"{BFE7E6BC-CD6D-4052-A1E3DBCA403ECB9F0}", false},  {"{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9G}", false},
        {"{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}x", false}, {"", false},
    };
    for (const Case& c : cases) {
        GUID g;
        EXPECT_EQ(GuidFromString(c.text, &g), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(g, clsid) << c.text;
        }
    }
    GUID back;
    // A round trip through text must reproduce a well-known IID exactly.
    ASSERT_TRUE(GuidFromString(GuidToString(IID_IDispatch), &back));
    EXPECT_EQ(back, IID_IDispatch);
}

} // namespace
