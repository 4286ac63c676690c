// The location identifier as macOS lays it out, from libusb's bus number and port path.
#include "usb_access_support.h"

#include "usb/location_id.h"

using namespace usb_harness;

namespace {

struct location_case {
    const char *name;
    std::string sysfs_name;
    uint32_t location;
};

// Test names carry the case's name; no dump of the whole record.
void PrintTo(const location_case &c, std::ostream *os) {
    *os << c.name;
}

const location_case kCases[] = {
    {"RootPort", "1-3", 0x01300000},
    {"BehindHub", "1-3.2", 0x01320000},
    {"SecondBus", "2-1", 0x02100000},
    {"Port15", "1-15", 0x01F00000},
    {"SixHops", "1-1.2.3.4.5.6", 0x01123456},
    // Not representable one digit per hop: no location rather than one shared with another
    // device.
    {"Port16", "1-16", 0},
    {"SevenHops", "1-1.2.3.4.5.6.7", 0},
};

class LocationId : public usb_access_test, public ::testing::WithParamInterface<location_case> {};

TEST_P(LocationId, BusInTopByteThenOneDigitPerPort) {
    const location_case &c = GetParam();
    libusb_device *dev = find(bed.add_device(printer_spec(0x1234, 0x5678, c.sysfs_name)));
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(location_id(dev), c.location);
    if (c.location != 0) {
        EXPECT_EQ(location_id(dev) >> 24, libusb_get_bus_number(dev));
    }
    EXPECT_EQ(location_id(dev), c.location); // nothing in the record changes it
}

INSTANTIATE_TEST_SUITE_P(Places, LocationId, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
