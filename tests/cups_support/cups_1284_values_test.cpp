/*
 * Checks how zorv::_cupsGet1284Values turns "key:value;" device ID text into an array of CUPS
 * options. Each case copies the returned options into pairs, renders them and the expected pairs
 * as sorted lines, compares the two texts and then frees the array. Two further tests cover null
 * arguments.
 */
#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cups_support/cups_1284_values.h"
#include "golden.h"

namespace {

using pairs = std::vector<std::pair<std::string, std::string>>;

// One "name=value\n" line per option, sorted, so the array's storage order (libcups's) does not
// matter.
std::string render(pairs options) {
    // The list was passed by value, so sorting leaves the caller's pairs in their own order.
    std::sort(options.begin(), options.end());
    std::string out;
    for (const auto &option : options)
        out += option.first + "=" + option.second + "\n";
    return out;
}

struct parse_case {
    const char *name;
    std::string device_id;
    pairs expected;
};

// Names the case instead of dumping its bytes in test output.
void PrintTo(const parse_case &c, std::ostream *os) {
    *os << c.name;
}

class ParseDeviceId : public ::testing::TestWithParam<parse_case> {};

TEST_P(ParseDeviceId, GivesTheseOptions) {
    const parse_case &c = GetParam();
    cups_option_t *values = nullptr;
    int count = zorv::_cupsGet1284Values(c.device_id.c_str(), &values);

    pairs actual;
    for (int i = 0; i < count; i++)
        actual.emplace_back(values[i].name, values[i].value);
    EXPECT_TRUE(golden_equal(render(actual), render(c.expected)));
    // Checked apart from the text, since a line feed inside a value could make different lists
    // render alike.
    EXPECT_EQ(count, static_cast<int>(c.expected.size()));
    if (count == 0) {
        EXPECT_EQ(values, nullptr);
    }
    // The caller owns the returned array, so it is freed here, after the names and values have
    // been copied out.
    cupsFreeOptions(count, values);
}

// These sit at the 255-character limit for keys and values, and must stand above the table, which
// reads them during initialization. The value is one short so that a case can choose the last
// character kept.
const std::string k255(255, 'k');
const std::string v254(254, 'v');

// A key runs up to the first colon and a value up to the next semicolon, so "junk;MDL" is one key
// and a URL keeps its colons. Cutting to 255 comes before trimming: 254 letters plus " X" is cut
// to 254 letters and a space, then trimmed to 254. The rest of a cut value is skipped, so the
// following "N:n" is still found. For a repeated key the later value wins.
const parse_case kParseCases[] = {
    {"Empty", "", {}},
    {"WhitespaceOnly", " \t\n\v\f\r", {}},
    {"TypicalId",
     "MFG:Zorv;CMD:ZPL,EPL;MDL:ZL-420;CLS:PRINTER;",
     {{"MFG", "Zorv"}, {"CMD", "ZPL,EPL"}, {"MDL", "ZL-420"}, {"CLS", "PRINTER"}}},
    {"LastPairWithoutSemicolon", "MFG:Zorv;MDL:ZL-420", {{"MFG", "Zorv"}, {"MDL", "ZL-420"}}},
    {"ColonAtEndAddsNothing", "MFG:Zorv;MDL:", {{"MFG", "Zorv"}}},
    {"ColonThenWhitespaceAtEndAddsNothing", "MFG:Zorv;MDL: \t\r\n", {{"MFG", "Zorv"}}},
    {"ColonThenSemicolonIsEmptyValue", "MDL:;SN: \t;", {{"MDL", ""}, {"SN", ""}}},
    {"NoColonAtAll", "just some text; more text;", {}},
    {"UnfinishedKeyDropped", "MFG:Zorv;MDL", {{"MFG", "Zorv"}}},
    {"StraySemicolonsJoinNextKey", ";;MDL:ZL-420;", {{";;MDL", "ZL-420"}}},
    {"SegmentWithoutColonJoinsNextKey",
     "MFG:Zorv;junk;MDL:ZL-420;",
     {{"MFG", "Zorv"}, {"junk;MDL", "ZL-420"}}},
    {"ColonInsideValue", "URL:http://host:631/a;", {{"URL", "http://host:631/a"}}},
    {"SurroundingWhitespaceRemovedInnerKept",
     "  MFG \t: Zorv  Tech \r\n; M D L :ZL 420 ;",
     {{"MFG", "Zorv  Tech"}, {"M D L", "ZL 420"}}},
    {"RepeatedKeyAddedInTextOrder", "MDL:first;MDL:second;", {{"MDL", "second"}}},
    {"HighBytesNeitherSpaceNorDropped",
     "\xA0K\x80:\xA0v\x85\xFF\xA0;",
     {{"\xA0K\x80", "\xA0v\x85\xFF\xA0"}}},
    {"Key255Whole", k255 + ":x;", {{k255, "x"}}},
    {"Key256Cut", k255 + "K:x;", {{k255, "x"}}},
    {"Value255Whole", "V:" + v254 + "w;", {{"V", v254 + "w"}}},
    {"Value256Cut", "V:" + v254 + "w" + "tail;N:n", {{"V", v254 + "w"}, {"N", "n"}}},
    {"CutLeavesTrailingSpaceWhichIsTrimmed", "V:" + v254 + " X;", {{"V", v254}}},
    {"KeyCutLeavesTrailingSpaceWhichIsTrimmed",
     std::string(254, 'k') + " K:x;",
     {{std::string(254, 'k'), "x"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseDeviceId, ::testing::ValuesIn(kParseCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ParseDeviceIdArgs, NullTextClearsArray) {
    cups_option_t sentinel;
    // Starts non-null, so the final check proves that the call itself cleared the pointer.
    cups_option_t *values = &sentinel;
    EXPECT_EQ(zorv::_cupsGet1284Values(nullptr, &values), 0);
    EXPECT_EQ(values, nullptr);
}

TEST(ParseDeviceIdArgs, NullArrayAddressGivesZero) {
    EXPECT_EQ(zorv::_cupsGet1284Values("MFG:Zorv;", nullptr), 0);
}

} // namespace
