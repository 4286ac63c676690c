/*
 * Checks the case-insensitive comparisons, over whole strings and over at most n bytes, and the
 * copy that moves text within one buffer. The comparison tables fix the exact result, not just its
 * sign, along with the order of letters, punctuation and high bytes. Each whole-string case also
 * goes through the n-byte form with limits beyond both strings, so the two functions cannot drift
 * apart.
 */
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cups_support/cups_string.h"

namespace {

struct compare_case {
    const char *name;
    const char *s;
    const char *t;
    // Exactly -1, 0 or 1; a plain byte difference would fail the tests.
    int expected;
};

// Names the case instead of dumping its bytes in test output.
void PrintTo(const compare_case &c, std::ostream *os) {
    *os << c.name;
}

class CaseInsensitiveCompare : public ::testing::TestWithParam<compare_case> {};

TEST_P(CaseInsensitiveCompare, WholeText) {
    const compare_case &c = GetParam();
    EXPECT_EQ(zorv::_cups_strcasecmp(c.s, c.t), c.expected);
    // Beyond both lengths the n-byte form must agree with the whole-text one.
    EXPECT_EQ(zorv::_cups_strncasecmp(c.s, c.t, SIZE_MAX), c.expected);
    // The sum of both lengths plus one exceeds either length, so the terminator, not the limit,
    // ends the comparison.
    EXPECT_EQ(zorv::_cups_strncasecmp(c.s, c.t, std::strlen(c.s) + std::strlen(c.t) + 1),
              c.expected);
}

// Capitals fold to small letters, which decides their place among punctuation: 'A' counts as 97
// and follows '_' at 95, though unfolded it is 65. Bytes compare as signed values, so \x80 is -128
// and sorts below 'a', and \xFF is -1 and sorts above \x80. '@' and '`' differ by 32 like a letter
// pair, yet must not be treated as equal.
const compare_case kCompareCases[] = {
    {"BothEmpty", "", "", 0},
    {"EmptyBeforeText", "", "a", -1},
    {"TextAfterEmpty", "a", "", 1},
    {"CaseOfAtoZIgnored", "Hewlett-Packard", "hEWLETT-pACKARD", 0},
    {"PrefixOrdersFirst", "Lexmark", "Lexmark International", -1},
    {"LongerOrdersAfter", "Lexmark International", "lexmark", 1},
    {"ResultIsExactlyMinusOne", "a", "z", -1},
    {"ResultIsExactlyOne", "Z", "a", 1},
    {"HighByteBelowAscii", "\x80", "a", -1},
    {"AsciiAboveHighByte", "\x01", "\xFF", 1},
    {"HighBytesSignedOrder", "\xFF", "\x80", 1},
    {"HighBytesNotFolded", "\xC9", "\xE9", -1},
    {"FoldedCapitalAfterUnderscore", "_", "A", -1},
    {"CapitalFoldedAfterBracket", "B", "[", 1},
    {"OnlyAtoZFold", "@", "`", -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, CaseInsensitiveCompare, ::testing::ValuesIn(kCompareCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct ncompare_case {
    const char *name;
    const char *s;
    const char *t;
    size_t n;
    int expected;
};

// Names the case instead of dumping its bytes in test output.
void PrintTo(const ncompare_case &c, std::ostream *os) {
    *os << c.name;
}

class CaseInsensitiveCompareN : public ::testing::TestWithParam<ncompare_case> {};

TEST_P(CaseInsensitiveCompareN, OverNBytes) {
    const ncompare_case &c = GetParam();
    EXPECT_EQ(zorv::_cups_strncasecmp(c.s, c.t, c.n), c.expected);
}

// With "abcX" and "ABCy", 3 bytes are equal, while the fourth compares 'x' with 'y' and gives -1.
// The terminator counts as a byte: "ab" against "abc" is equal for 2 but -1 for 3, where 0 meets
// 'c'.
const ncompare_case kNCompareCases[] = {
    {"ZeroBytesAlwaysEqual", "abc", "xyz", 0, 0},
    {"ZeroBytesEmptyText", "", "x", 0, 0},
    {"EqualWithinN", "abcX", "ABCy", 3, 0},
    {"DifferenceAtN", "abcX", "ABCy", 4, -1},
    {"PrefixWithinNOrdersFirst", "ab", "abc", 3, -1},
    {"LongerWithinNOrdersAfter", "abc", "ab", 3, 1},
    {"PrefixBeyondNIsEqual", "ab", "abc", 2, 0},
    {"LiteralLongerThanText", "agf", "agfa", 4, -1},
    {"HighByteBelowAscii", "a\x80", "aa", 2, -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, CaseInsensitiveCompareN, ::testing::ValuesIn(kNCompareCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(OverlappingCopy, ShiftsTailTowardsStart) {
    char buffer[] = "Hewlett-Packard ZX 9";
    // "Hewlett-Packard" is 15 characters, so " ZX 9" and its terminator move to offset 2, right
    // behind "He".
    zorv::_cups_strcpy(buffer + 2, buffer + 15);
    EXPECT_STREQ(buffer, "He ZX 9");

    char same[] = "ZL-420";
    // Source and destination are the same here, which the standard strcpy does not allow; the text
    // must come through unchanged.
    zorv::_cups_strcpy(same, same);
    EXPECT_STREQ(same, "ZL-420");
}

} // namespace
