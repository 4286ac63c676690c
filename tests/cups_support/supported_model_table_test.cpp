/*
 * Tests the lookup of model names from both sides. Fixed cases show that a match is exact, down to
 * letter case and surrounding spaces, and that null is simply unsupported. A walk over
 * supported_model_table then checks the form of each row and feeds its name back through
 * is_supported_model, so table and lookup have to agree.
 */
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cups_support/supported_model_table.h"

namespace {

struct lookup_case {
    const char *name;
    const char *model;
    bool supported;
};

// Names the case instead of dumping its bytes in test output.
void PrintTo(const lookup_case &c, std::ostream *os) {
    *os << c.name;
}

class SupportedModel : public ::testing::TestWithParam<lookup_case> {};

TEST_P(SupportedModel, Lookup) {
    EXPECT_EQ(is_supported_model(GetParam().model), GetParam().supported);
}

const lookup_case kLookupCases[] = {
    {"Exact", "ZL-110", true},
    {"WithSpacesAndParentheses", "Zorv Desk 6 (NET)", true},
    {"NameInTwoRows", "ZL-420", true},
    {"OtherNameInTwoRows", "Zorv Mini (BT)", true},
    {"LetterCaseDiffers", "zl-420", false},
    {"ExtraTrailingCharacter", "ZL-420 ", false},
    {"LeadingSpace", " ZL-420", false},
    {"ShorterByOne", "ZL-42", false},
    {"Empty", "", false},
    {"Null", nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SupportedModel, ::testing::ValuesIn(kLookupCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A stray space or control byte in a row would make that model silently unsupported.
TEST(SupportedModelTable, EveryRowIsAWellFormedFindableName) {
    for (size_t i = 0; i < SUPPORTED_MODEL_COUNT; i++) {
        const char *name = supported_model_table[i].model_name;
        // Fatal, unlike the checks below, because strlen must not be given null.
        ASSERT_NE(name, nullptr) << "row " << i;
        size_t length = std::strlen(name);
        EXPECT_GE(length, 3u) << name;
        EXPECT_LE(length, 18u) << name;
        EXPECT_NE(name[0], ' ') << name;
        EXPECT_NE(name[length - 1], ' ') << name;
        // The cast to unsigned char is needed because isprint is undefined for negative values
        // other than EOF, which a signed char can hold.
        for (size_t j = 0; j < length; j++)
            EXPECT_TRUE(std::isprint(static_cast<unsigned char>(name[j]))) << name;
        EXPECT_TRUE(is_supported_model(name)) << name;
        // USB vendor and product IDs are 16-bit numbers, so a larger value could not match a
        // device.
        EXPECT_LE(supported_model_table[i].vendor_id, 0xffffu);
        EXPECT_LE(supported_model_table[i].product_id, 0xffffu);
    }
}

} // namespace
