// The reset scan over the attached devices.
#include "usb_access_support.h"

#include <set>

using namespace usb_harness;

namespace {

// The mark after the function name is a full-width colon, which takes several bytes in UTF-8, so
// an ASCII colon here would match no line.
const std::string kIndex = "usb_io_ctrl::reset_all_usb_printer：index=";
const std::string kModel = "usb_io_ctrl::reset_all_usb_printer：get_device_model, model=";

TEST_F(usb_access_test, HubKeyboardAndSupportedPrinterGiveOneReset) {
    bed.add_device(hub_spec("1-1"));
    bed.add_device(keyboard_spec("1-2"));
    auto printer = bed.add_device(printer_spec(0x5a0e, 0x0101, "1-3"));
    printer->set_device_id(device_id_reply("MFG:Zorv;MDL:ZL-110;"));
    // Creates the usb_io_ctrl now, after the devices are in place and before the capture starts,
    // so lines from its construction stay out of the log.
    ctrl();
    log_capture log;

    EXPECT_EQ(ctrl().reset_all_usb_printer(), 0);
    EXPECT_EQ(printer->reset_count(), 1);
    EXPECT_EQ(printer->interface_log().back().kind, interface_request::release);

    std::set<std::string> index_lines;
    for (const log_line &l : log.lines())
        if (l.message.compare(0, kIndex.size(), kIndex) == 0) {
            EXPECT_EQ(l.level, "trace");
            // A line ending in "index=1,idVendor=0x1d6b,idProduct=0x0002" is kept from the 1
            // onwards. Below, the first character is taken as the position and the rest as the
            // IDs, which works while positions have one digit.
            index_lines.insert(l.message.substr(kIndex.size()));
        }
    // Positions follow libusb's list order, whichever device that puts first.
    std::set<char> positions;
    for (const std::string &s : index_lines)
        positions.insert(s[0]);
    EXPECT_EQ(positions, (std::set<char>{'1', '2', '3'}));
    std::set<std::string> ids;
    for (const std::string &s : index_lines)
        ids.insert(s.substr(1));
    EXPECT_EQ(ids, (std::set<std::string>{",idVendor=0x1d6b,idProduct=0x0002",
                                          ",idVendor=0x046d,idProduct=0xc31c",
                                          ",idVendor=0x5a0e,idProduct=0x0101"}));
    // One model line for three devices: the hub and the keyboard are listed but not asked for a
    // model.
    EXPECT_EQ(log.count_prefix(kModel), 1);
    EXPECT_TRUE(log.has(kModel + "ZL-110"));
}

struct scan_case {
    const char *name;
    bool readable;         // false: GET_DEVICE_ID stalls
    std::string device_id; // the text sent after the prefix
    // An empty string and null differ: empty expects a model line with nothing after the prefix,
    // as for an ID without MDL, while null expects no such line.
    const char *model;     // the model line's value; null: no model line
    int resets;
};

// Test names carry the case's name; no dump of the whole record.
void PrintTo(const scan_case &c, std::ostream *os) {
    *os << c.name;
}

// Matching is case-sensitive: zl-110 is logged as read but not reset, unlike ZL-110.
const scan_case kCases[] = {
    {"SupportedModel", true, "MFG:Zorv;MDL:ZL-110;", "ZL-110", 1},
    {"UnsupportedModel", true, "MFG:Zorv;MDL:XY-9;", "XY-9", 0},
    {"ModelOnlyWhenCaseIsIgnored", true, "MFG:Zorv;MDL:zl-110;", "zl-110", 0},
    {"NoModelKey", true, "MFG:Zorv;CMD:ZPL;", "", 0},
    {"UnreadableDeviceId", false, "", nullptr, 0},
};

class ResetScan : public usb_access_test, public ::testing::WithParamInterface<scan_case> {};

TEST_P(ResetScan, OnlySupportedModelsAreResetAndEveryOpenPrinterIsClosed) {
    const scan_case &c = GetParam();
    auto printer = bed.add_device(printer_spec(0x5a0e, 0x0101, "1-3"));
    if (c.readable)
        printer->set_device_id(device_id_reply(c.device_id));
    ctrl();
    log_capture log;

    EXPECT_EQ(ctrl().reset_all_usb_printer(), 0);
    EXPECT_EQ(printer->reset_count(), c.resets);
    // Expected in all the cases, so the printer is closed whether it was reset, passed over or
    // could not be read.
    EXPECT_EQ(printer->interface_log().back().kind, interface_request::release);
    EXPECT_EQ(log.count_prefix(kModel), c.model ? 1 : 0);
    if (c.model) {
        EXPECT_TRUE(log.has(kModel + c.model));
    }
}

INSTANTIATE_TEST_SUITE_P(Printers, ResetScan, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(usb_access_test, PrinterThatCannotBeOpenedIsSkipped) {
    auto broken = bed.add_device(printer_spec(0x5a0e, 0x0101, "1-3"));
    auto good = bed.add_device(printer_spec(0x5a0e, 0x0102, "1-4"));
    good->set_device_id(device_id_reply("MFG:Zorv;MDL:ZL-120;"));
    broken->fail_open();
    ctrl();
    log_capture log;

    EXPECT_EQ(ctrl().reset_all_usb_printer(), 0);
    EXPECT_EQ(good->reset_count(), 1);
    EXPECT_EQ(broken->reset_count(), 0);
    // Both devices get an index line, the one that cannot be opened included. Only the other gets
    // as far as a model line, and the scan still returns 0.
    EXPECT_EQ(log.count_prefix(kIndex), 2);
    EXPECT_EQ(log.count_prefix(kModel), 1);
}

TEST_F(usb_access_test, NoDevicesLogsNothing) {
    ctrl();
    log_capture log;
    EXPECT_EQ(ctrl().reset_all_usb_printer(), 0);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
