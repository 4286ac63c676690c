/*
 * Checks how _ppdNormalizeMakeAndModel rewrites a make-and-model text into a caller's buffer. Each
 * case hands it the front of a larger filled arena, then checks the returned pointer, the text and
 * the bytes behind the given size. The table covers trimming, parentheses, vendor rewriting and
 * the order in which cutting and rewriting happen; null arguments have a test of their own.
 */
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cups_support/ppd_normalize.h"
#include "golden.h"

namespace {

// This is '~', which no expected text contains, so a changed byte behind the buffer cannot be
// mistaken for an untouched one.
constexpr char kUntouched = '\x7e';
// Has to stay above the largest case size: the default of 256 leaves 44 guard bytes.
constexpr size_t kArena = 300;

struct normalize_case {
    const char *name;
    const char *text;
    const char *expected; // null: NULL result and an empty buffer
    size_t size = 256;
};

// Names the case instead of dumping its bytes in test output.
void PrintTo(const normalize_case &c, std::ostream *os) {
    *os << c.name;
}

class NormalizeMakeAndModel : public ::testing::TestWithParam<normalize_case> {};

TEST_P(NormalizeMakeAndModel, Gives) {
    const normalize_case &c = GetParam();
    char arena[kArena];
    std::memset(arena, kUntouched, sizeof(arena));

    char *result = zorv::_ppdNormalizeMakeAndModel(c.text, arena, c.size);

    if (c.expected == nullptr) {
        EXPECT_EQ(result, nullptr);
        // With size 0 there is no room even for a terminator, so the loop below checks that the
        // whole arena is unchanged instead.
        if (c.size > 0) {
            EXPECT_EQ(arena[0], '\0');
        }
    } else {
        // Success returns the caller's own buffer, so there is no separate string to free.
        EXPECT_EQ(result, arena);
        EXPECT_TRUE(golden_equal(arena, c.expected));
    }
    // ASSERT stops at the first overwritten byte, which keeps a long overrun from printing a
    // failure per byte.
    for (size_t i = c.size; i < kArena; i++)
        ASSERT_EQ(arena[i], kUntouched) << "written beyond the size at byte " << i;
}

// The small sizes pin down the order of steps. "agfa" in 4 bytes is cut to "agf" and no longer
// matches, while 5 bytes hold the whole word and give "AGFA". "Eastman 8" in 7 bytes is still
// recognised in full: its replacement "Kodak  8" is cut to six characters and the trailing space
// is trimmed, leaving "Kodak".
const normalize_case kNormalizeCases[] = {
    {"Empty", "", nullptr},
    {"WhitespaceOnly", " \t\r\n\v\f", nullptr},
    {"EmptyParentheses", "()", nullptr},
    {"ParenthesesAroundWhitespace", "( \t )", nullptr},
    {"PlainTextCopied", "Zorv ZL-420", "Zorv ZL-420"},
    {"LeadingWhitespaceSkipped", " \t deskjet 7", "HP deskjet 7"},
    {"ParenthesesAfterWhitespace", "  (Zorv ZL-420) tail", "Zorv ZL-420"},
    {"ParenthesisNeverClosed", "(Zorv ZL-420  ", "Zorv ZL-420"},
    {"CutAtLastParenthesis", "(Zorv Mini (BT)) x", "Zorv Mini (BT)"},
    {"WhitespaceAfterParenthesisBlocksPostfix", "( agfa X)", " agfa X"},
    {"ParenthesesGetPostfixNotPrefix", "(Hewlett-Packard ZX 9)", "HP ZX 9"},
    {"ParenthesesNoPrefixRule", "(deskjet 7)", "deskjet 7"},
    {"XPrintKeepsOwnLetters", "xPRINT 42", "Xerox xPRINT 42"},
    {"XPrintWithoutSpace", "XPrint", "XPrint"},
    {"XPrintWithTab", "XPrint\t42", "XPrint\t42"},
    {"EastmanAlone", "Eastman", "Kodak"},
    {"EastmanKeepsItsSpace", "Eastman Z9", "Kodak  Z9"},
    {"LaserwriterCapitals", "LASERWRITER Q7", "Apple LaserWriter Q7"},
    {"LaserwriterShortByOne", "laserwrite", "laserwrite"},
    {"Colorpoint", "ColorPoint 2", "Seiko ColorPoint 2"},
    {"Fiery", "fiery X1", "EFI fiery X1"},
    {"Ps", "PS 7", "Canon PS 7"},
    {"PsWithTab", "ps\t7", "ps\t7"},
    {"PsAlone", "ps", "ps"},
    {"Colorpass", "colorpass 3", "Canon colorpass 3"},
    {"Designjet", "DesignJet 5", "HP DesignJet 5"},
    {"Deskjet", "DESKJET 7", "HP DESKJET 7"},
    {"Agfa", "agfaphoto 3", "AGFAphoto 3"},
    {"HewlettPackardHp", "Hewlett-Packard hp 7", "HP 7"},
    {"HewlettPackardHpWithoutFinalSpace", "Hewlett-Packard hp", "HP hp"},
    {"HewlettPackardAnyCase", "hewlett-PACKARD ZX 9", "HP ZX 9"},
    {"HewlettPackardAlone", "Hewlett-Packard", "Hewlett-Packard"},
    {"LexmarkInternationalAlone", "LEXMARK International", "LEXMARK"},
    {"LexmarkInternationalTwoSpaces", "Lexmark International Z9", "Lexmark  Z9"},
    {"Herk", "herkules 2", "LHAGules 2"},
    {"Linotype", "linotype-hell 5", "LHAG-hell 5"},
    {"HighByteFirst", "\xC3\x89tiquette 4", "\xC3\x89tiquette 4"},
    {"CutBeforePostfix", "agfa", "agf", 4},
    {"CutThenPostfix", "agfa", "AGFA", 5},
    {"CutBreaksHewlettPackardRule", "Hewlett-Packard X", "Hewlett-Packard", 16},
    {"CutThenTrim", "Zorv  Mini", "Zorv", 6},
    {"PrefixResultCutThenTrim", "Eastman 8", "Kodak", 7},
    {"SizeOne", "Zorv", nullptr, 1},
    {"SizeZeroWritesNothing", "Zorv", nullptr, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, NormalizeMakeAndModel, ::testing::ValuesIn(kNormalizeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(NormalizeMakeAndModelArgs, NullTextGivesEmptyBuffer) {
    // The old content proves that the empty string comes from the call. A null buffer has to be
    // refused as well, even with a nonzero size.
    char buffer[8] = "junk";
    EXPECT_EQ(zorv::_ppdNormalizeMakeAndModel(nullptr, buffer, sizeof(buffer)), nullptr);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(zorv::_ppdNormalizeMakeAndModel("Zorv", nullptr, 8), nullptr);
}

} // namespace
