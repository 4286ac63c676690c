/*
 * Runs get_device_model on one device ID per case and compares the model name it leaves in the
 * buffer with the expected text. The cases expect MODEL to win over an MDL that comes before it,
 * an empty name when neither key is present, and a shortened name when the buffer is small.
 */
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cups_support/device_model.h"
#include "golden.h"

namespace {

struct model_case {
    const char *name;
    std::string device_id;
    std::string expected;
    size_t size = MODEL_NAME_SIZE;
};

// Names the case instead of dumping its bytes in test output.
void PrintTo(const model_case &c, std::ostream *os) {
    *os << c.name;
}

class DeviceModel : public ::testing::TestWithParam<model_case> {};

TEST_P(DeviceModel, Gives) {
    const model_case &c = GetParam();
    char model[MODEL_NAME_SIZE + 8];
    // The 'x' fill keeps stray zero bytes from passing for the terminator. With size 4, ZL-420 has
    // to come out as ZL-, three characters and the terminator.
    std::memset(model, 'x', sizeof(model));
    get_device_model(c.device_id.c_str(), model, c.size);
    EXPECT_TRUE(golden_equal(model, c.expected));
}

const model_case kModelCases[] = {
    {"ModelBeforeMdl", "MFG:Zorv;MDL:ZL-420;MODEL:Zorv Mini (BT);", "Zorv Mini (BT)"},
    {"Mdl", "MFG:Zorv;MDL:ZL-420;", "ZL-420"},
    {"NoModelKey", "MFG:Zorv;DES:Zorv Wren;", ""},
    {"EmptyDeviceId", "", ""},
    {"RawValueNotNormalised", "MFG:Zorv;MDL:  Zorv  ZL-420 ;", "Zorv  ZL-420"},
    {"LongModelCutTo255", "MDL:" + std::string(300, 'm') + ";", std::string(255, 'm')},
    {"CutToBufferSize", "MDL:ZL-420;", "ZL-", 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeviceModel, ::testing::ValuesIn(kModelCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
