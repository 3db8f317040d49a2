/*
 * Unit tests for text_scanner and the error types raised around it. Each test builds a scanner
 * either over an std::istringstream, which is read whole at construction, or over a string_view
 * that must outlive the scanner. It then drives the reading methods and checks both the result and
 * where the cursor was left, usually through get or peek. Where it matters, error cases run twice:
 * once with a mask bit set, so scan_error is thrown and its what() text compared, and once
 * without, so the method only returns false.
 */
#include "viewer/recording/scan_error.h"
#include "viewer/recording/text_scanner.h"
#include "viewer/recording/value_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <random>
#include <sstream>

namespace {

using nsutilex::scan_error;
using nsutilex::text_scanner;

// expect_comma passes flag 1 to raise_error, so mask 1 throws, while masks 0 and 2 share no bit
// with it and only return false. An empty input fails as well, because get returns kEof there.
TEST(TextScanner, ExpectationsRaiseOnlyUnderTheMask) {
    struct Case {
        std::string input;
        int mask;
        bool comma;         // expect_comma result (when it does not throw)
        const char* thrown; // what() of the error, or null
    };
    const Case cases[] = {
        {";", 1, false, "expected , at line: 0 column: 0."},
        {";", 0, false, nullptr},
        {",", 1, true, nullptr},
        {"", 1, false, "expected , at line: 0 column: 0."},
        {"", 2, false, nullptr},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        text_scanner scanner(in);
        scanner.set_error_mask(c.mask);
        if (c.thrown) {
            try {
                scanner.expect_comma();
                ADD_FAILURE() << "no error for " << c.input;
            } catch (const scan_error& e) {
                EXPECT_STREQ(e.what(), c.thrown);
                // The error keeps the expected text as a wide string next to its line and column.
                EXPECT_EQ(e.expected(), L",");
                EXPECT_EQ(e.line(), 0);
                EXPECT_EQ(e.column(), 0);
            }
        } else {
            EXPECT_EQ(scanner.expect_comma(), c.comma) << c.input;
        }
    }
}

// expect_valid_fix reads ',', 'A', ',' in turn, and the error names only the first character that
// differs. ',V,' fails on the 'A' and ';A,' on the first comma. ',A' fails on the last comma,
// because the third get returns kEof.
TEST(TextScanner, ValidFixNamesTheFirstMismatch) {
    const std::pair<std::string, const char*> cases[] = {
        {",A,", nullptr},
        {",V,", "expected A at line: 0 column: 0."},
        {";A,", "expected , at line: 0 column: 0."},
        {",A", "expected , at line: 0 column: 0."},
    };
    for (const auto& [input, thrown] : cases) {
        std::istringstream in(input);
        text_scanner scanner(in);
        scanner.set_error_mask(1);
        if (!thrown) {
            EXPECT_TRUE(scanner.expect_valid_fix());
            continue;
        }
        try {
            scanner.expect_valid_fix();
            ADD_FAILURE() << input;
        } catch (const scan_error& e) {
            EXPECT_STREQ(e.what(), thrown) << input;
        }
        // A fresh scanner has mask 0, so the same input only yields false.
        std::istringstream again(input);
        text_scanner quiet(again);
        EXPECT_FALSE(quiet.expect_valid_fix()) << input;
    }
}

TEST(TextScanner, ErrorTextsBelongToTheirErrors) {
    // value_error formats its text at construction into a string shared between copies; a null
    // reason drops the " reason: ..." part.
    const nserror::value_error<char> unknown('X', '?', "unknown event type");
    EXPECT_STREQ(unknown.what(), "unexpected value X expected ? reason: unknown event type.");
    const nserror::value_error<char> noReason('Q', '?', nullptr);
    EXPECT_STREQ(noReason.what(), "unexpected value Q expected ?.");

    // A text taken earlier is not changed by a later error (no shared buffer).
    const scan_error first(L",", 0, 0);
    const char* firstText = first.what();
    const scan_error second(L"A", 3, 4);
    EXPECT_STREQ(firstText, "expected , at line: 0 column: 0.");
    EXPECT_STREQ(second.what(), "expected A at line: 3 column: 4.");
    // Copies must report the same text as the error they were copied from.
    const scan_error copy = second;
    EXPECT_STREQ(copy.what(), second.what());
    const nserror::value_error<char> copied = unknown;
    EXPECT_STREQ(copied.what(), unknown.what());
}

TEST(TextScanner, XorToStarAndFields) {
    // xor_to_star folds every character before the '*' into the sum, 'G' ^ ',' ^ '1', and consumes
    // the '*' itself, so the cursor sits on '5'. read_field then appends up to a comma and steps
    // over it, and the last field ends at the end of the text.
    std::istringstream in("G,1*5A,next,last");
    text_scanner scanner(in);
    EXPECT_EQ(scanner.xor_to_star(), 'G' ^ ',' ^ '1');
    EXPECT_EQ(scanner.get(), '5'); // left just after the '*'
    std::string field;
    scanner.read_field(field);
    EXPECT_EQ(field, "A");
    // read_field appends rather than replaces, so the string is cleared between fields.
    field.clear();
    scanner.read_field(field);
    EXPECT_EQ(field, "next");
    field.clear();
    scanner.read_field(field);
    EXPECT_EQ(field, "last");

    // With a boundary the scan stops in front of it.
    std::istringstream bounded("D,1,2$G,3*00");
    text_scanner b(bounded);
    EXPECT_EQ(b.xor_to_star('$'), 'D' ^ ',' ^ '1' ^ ',' ^ '2');
    // The boundary is not consumed, unlike '*'.
    EXPECT_EQ(b.get(), '$');
}

// read_number works like stream extraction: leading blanks and one sign are accepted, and the
// longest number-shaped run is consumed even when it fails to convert. peek then shows what
// follows that run.
TEST(TextScanner, NumbersAsStreamInputReadsThem) {
    struct Case {
        const char* text;
        bool ok;
        double value;
        int next; // the character left after the number
    };
    // '1e999' is consumed whole but is out of range. 'inf' and 'nan' leave the cursor on their
    // first letter, because no digit or point starts them. '-,' consumes only the sign, and an
    // empty text ends at kEof.
    const Case doubles[] = {
        {"0.01,", true, 0.01, ','},
        {"-0.98*", true, -0.98, '*'},
        {"+1.5,", true, 1.5, ','},
        {"  3723.4560,", true, 3723.456, ','},
        {".5,", true, 0.5, ','},
        {"5.,", true, 5.0, ','},
        {"1e3,", true, 1000.0, ','},
        {"1e999,", false, 0, ','},
        {"abc", false, 0, 'a'},
        {"inf,", false, 0, 'i'},
        {"nan,", false, 0, 'n'},
        {"-,", false, 0, ','},
        {"", false, 0, text_scanner::kEof},
    };
    for (const Case& c : doubles) {
        std::istringstream in(c.text);
        text_scanner scanner(in);
        double value = -7;
        EXPECT_EQ(scanner.read_number(value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
        EXPECT_EQ(scanner.peek(), c.next) << c.text;
    }
    // Integers up to INT64_MAX are read, with an optional '+' or '-' and leading blanks.
    const std::pair<const char*, int64_t> ints[] = {
        {"160315120510", 160315120510LL},   {"-5", -5}, {"+7", 7}, {" 42", 42},
        {"9223372036854775807", INT64_MAX},
    };
    for (const auto& [text, want] : ints) {
        std::istringstream in(text);
        text_scanner scanner(in);
        int64_t value = 0;
        EXPECT_TRUE(scanner.read_number(value)) << text;
        EXPECT_EQ(value, want) << text;
    }
    // One past INT64_MAX and the long digit string overflow; 'x1', a lone '-' and an empty text
    // have no digits to read.
    for (const char* bad : {"9223372036854775808", "x1", "-", "",
                            "99999999999999999999999999999999999999999999999999999999999999999999"}) {
        std::istringstream in(bad);
        text_scanner scanner(in);
        int64_t value = 0;
        EXPECT_FALSE(scanner.read_number(value)) << bad;
    }
    // read_hex stops at the first character that is not a hex digit, so the carriage return ends
    // the number. Blanks followed by '$' give no digits at all.
    std::istringstream hex("5A\r\n");
    text_scanner h(hex);
    uint32_t sum = 0;
    EXPECT_TRUE(h.read_hex(sum));
    EXPECT_EQ(sum, 0x5Au);
    std::istringstream noHex("\r\n$");
    text_scanner n(noHex);
    EXPECT_FALSE(n.read_hex(sum));
}

// Random decimals with 0 to 8 integer digits and 0 to 9 fraction digits, half of them negative,
// exercise both the short path and the std::from_chars fallback used above 15 significant digits.
// Each result must match std::from_chars bit for bit; memcmp also tells -0.0 from 0.0, which ==
// would not.
TEST(TextScanner, DecimalsConvertToTheSameDoubleAsTheFullConversion) {
    // Short decimals take a quicker path; it must give exactly the correctly rounded double.
    std::mt19937_64 random(12345);
    for (int i = 0; i < 200000; ++i) {
        char text[48];
        const int intDigits = static_cast<int>(random() % 9);
        const int fracDigits = static_cast<int>(random() % 10);
        int n = 0;
        if (random() % 2)
            text[n++] = '-';
        for (int d = 0; d < intDigits; ++d)
            text[n++] = static_cast<char>('0' + random() % 10);
        // A number without integer digits always gets a point and at least one fraction digit, so
        // the text is never empty or a lone sign.
        if (fracDigits > 0 || intDigits == 0) {
            text[n++] = '.';
            for (int d = 0; d < std::max(fracDigits, 1); ++d)
                text[n++] = static_cast<char>('0' + random() % 10);
        }
        const std::string_view number(text, static_cast<size_t>(n));
        double want = 0;
        const char* begin = number.data();
        std::from_chars(begin, begin + number.size(), want);
        // The scanner reads the stack buffer in place, which stays alive for the whole iteration.
        text_scanner scanner(number);
        double got = 1234.5;
        ASSERT_TRUE(scanner.read_number(got)) << number;
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << number;
    }
}

TEST(TextScanner, PositionsJumpBackWithinTheText) {
    const std::string text = "$D,1*00$E,2*00";
    text_scanner scanner{std::string_view(text)};
    // push_position saves offset 1, just after the first '$'. After xor_to_star has run past the
    // '*', restoring that offset puts the cursor back on 'D'.
    EXPECT_TRUE(scanner.skip_past('$'));
    scanner.push_position();
    scanner.xor_to_star();
    scanner.restore_position(scanner.pop_position());
    EXPECT_EQ(scanner.get(), 'D');
    // With nothing saved, pop_position returns npos. restore_position moves the cursor only for
    // offsets up to the text's length, so npos and larger offsets leave it where it was.
    EXPECT_EQ(scanner.pop_position(), text_scanner::npos); // none saved
    scanner.restore_position(text_scanner::npos);          // ignored
    EXPECT_EQ(scanner.get(), ',');
    scanner.restore_position(text.size() + 1); // outside the text: ignored
    EXPECT_EQ(scanner.get(), '1');
    EXPECT_TRUE(scanner.skip_past('$'));
    EXPECT_EQ(scanner.get(), 'E');
    // A failed skip_past moves the cursor to the end, so get then returns kEof.
    EXPECT_FALSE(scanner.skip_past('$'));
    EXPECT_EQ(scanner.get(), text_scanner::kEof);
}

// The stream starts with failbit set. The constructor clears it before reading, so the whole text
// is still scanned.
TEST(TextScanner, AFailedStreamIsRepairedBeforeItIsRead) {
    std::istringstream in("skip$G,1*00");
    in.setstate(std::ios::failbit);
    text_scanner scanner(in);
    EXPECT_TRUE(scanner.skip_past('$'));
    EXPECT_EQ(scanner.xor_to_star(), 'G' ^ ',' ^ '1');
}

} // namespace
