// The printer-interface search over device descriptions served by the emulated bus.
#include "usb_access_support.h"

using namespace usb_harness;

namespace {

// Transfer type 2 is bulk. The top bit of the address gives the direction: 0x01 is an OUT
// endpoint, 0x82 an IN endpoint.
endpoint_spec bulk(uint8_t address) {
    return {address, 2, 512, 0};
}
// Transfer type 3 is interrupt. The direction still comes from the address, so callers must pass
// one with the top bit set, such as 0x83.
endpoint_spec interrupt_in(uint8_t address) {
    return {address, 3, 8, 10};
}

altsetting_spec alt(uint8_t alternate, uint8_t cls, uint8_t subclass, uint8_t protocol,
                    std::vector<endpoint_spec> endpoints) {
    altsetting_spec a;
    a.alternate = alternate;
    a.interface_class = cls;
    a.interface_subclass = subclass;
    a.interface_protocol = protocol;
    a.endpoints = std::move(endpoints);
    return a;
}

// Class 7 with subclass 1 is a USB printer; protocol 1 is unidirectional, 2 bidirectional. The
// alternate setting is fixed at 0, so a case that needs setting 1 calls alt() itself.
altsetting_spec printer_alt(uint8_t protocol, std::vector<endpoint_spec> endpoints) {
    return alt(0, 7, 1, protocol, std::move(endpoints));
}

// A mass-storage interface with a bulk pair of its own: a search that looked at endpoints alone
// would wrongly accept it.
altsetting_spec storage_alt() {
    return alt(0, 8, 6, 0x50, {bulk(0x01), bulk(0x82)});
}

config_spec config(uint8_t value, std::vector<interface_spec> interfaces, bool unreadable = false) {
    config_spec c;
    c.value = value;
    c.interfaces = std::move(interfaces);
    c.unreadable = unreadable;
    return c;
}

device_spec device(std::vector<config_spec> configs) {
    device_spec d;
    d.vendor_id = 0x1234;
    d.product_id = 0x5678;
    d.configs = std::move(configs);
    // The first configuration is the active one, so the SecondConfiguration case expects a match
    // in a configuration that is not active.
    d.active_config = d.configs.empty() ? 0 : d.configs[0].value;
    return d;
}

// The result fields, checked only after 0.
struct selection_found {
    // The indexes are positions in the description, while interface_number is the number the
    // device reports: CompositeDevice expects index 1 but number 5. The cases fill these fields by
    // position, so their order matters.
    int config_index, interface_index, altsetting_index, interface_number, protocol;
    uint8_t read_endp, write_endp;
};

// A result of -5005 means that no interface qualified, -5014 that a configuration could not be
// read. The log holds the exact messages expected, in order; an empty one requires the search to
// log nothing.
struct selection_case {
    const char *name;
    device_spec spec;
    int result;
    selection_found found;
    std::vector<std::string> log;
};

// Test names carry the case's name; no dump of the whole record.
void PrintTo(const selection_case &c, std::ostream *os) {
    *os << c.name;
}

// Compared byte for byte, full-width colon included, with the error code appended by each user.
const std::string kConfigFailure =
    "usb_io_ctrl::get_device_endpoint:ibusb_get_config_descriptor failed：rv=";

// Must stay below kConfigFailure, which one case reads while this table is built at start-up.
// Within an altsetting the last bulk IN endpoint wins: 0x81 followed by 0x83 gives read_endp 0x83.
// Between interfaces the first that qualifies wins, even with protocol 1 before protocol 2. In
// UnreadableSecondConfiguration the first configuration has only storage, so the search goes on to
// the second and ends with -5014 instead of -5005.
const selection_case kCases[] = {
    {"Keyboard",
     device({config(1, {{0, {alt(0, 3, 1, 1, {interrupt_in(0x81)})}}})}),
     -5005,
     {},
     {}},
    {"OnePrinterInterface",
     device({config(1, {{0, {printer_alt(2, {bulk(0x01), bulk(0x82)})}}})}),
     0,
     {0, 0, 0, 0, 2, 0x82, 0x01},
     {}},
    {"OutOnlyProtocol1", device({config(1, {{0, {printer_alt(1, {bulk(0x01)})}}})}), -5005, {}, {}},
    {"Protocol3",
     device({config(1, {{0, {printer_alt(3, {bulk(0x01), bulk(0x82)})}}})}),
     -5005,
     {},
     {}},
    {"SecondAltSettingQualifies",
     device({config(
         1, {{0, {printer_alt(1, {bulk(0x01)}), alt(1, 7, 1, 2, {bulk(0x01), bulk(0x82)})}}})}),
     0,
     {0, 0, 1, 0, 2, 0x82, 0x01},
     {}},
    {"TwoBulkInTheLastWins",
     device({config(1, {{0, {printer_alt(2, {bulk(0x01), bulk(0x81), bulk(0x83)})}}})}),
     0,
     {0, 0, 0, 0, 2, 0x83, 0x01},
     {}},
    {"InterruptInIgnored",
     device({config(1, {{0, {printer_alt(2, {bulk(0x01), bulk(0x82), interrupt_in(0x83)})}}})}),
     0,
     {0, 0, 0, 0, 2, 0x82, 0x01},
     {}},
    {"FirstQualifyingWinsOverLaterProtocol2",
     device({config(1, {{0, {printer_alt(1, {bulk(0x01), bulk(0x82)})}},
                        {1, {printer_alt(2, {bulk(0x03), bulk(0x84)})}}})}),
     0,
     {0, 0, 0, 0, 1, 0x82, 0x01},
     {}},
    {"CompositeDevice",
     device({config(1, {{0, {storage_alt()}}, {5, {printer_alt(2, {bulk(0x03), bulk(0x84)})}}})}),
     0,
     {0, 1, 0, 5, 2, 0x84, 0x03},
     {}},
    {"SecondConfiguration",
     device({config(1, {{0, {storage_alt()}}}),
             config(2, {{0, {printer_alt(2, {bulk(0x01), bulk(0x82)})}}})}),
     0,
     {1, 0, 0, 0, 2, 0x82, 0x01},
     {}},
    {"UnreadableSecondConfiguration",
     device({config(1, {{0, {storage_alt()}}}),
             config(2, {{0, {printer_alt(2, {bulk(0x01), bulk(0x82)})}}}, true)}),
     -5014,
     {},
     {kConfigFailure + "-1"}},
    {"NoConfigurations", device({}), -5005, {}, {}},
};

class InterfaceSelection : public usb_access_test,
                           public ::testing::WithParamInterface<selection_case> {};

TEST_P(InterfaceSelection, FindsTheFirstPrinterInterfaceWithBulkInAndOut) {
    const selection_case &c = GetParam();
    libusb_device *dev = find(bed.add_device(c.spec));
    ASSERT_NE(dev, nullptr);
    // Made after the device is plugged in, so only messages from the search onwards are compared.
    log_capture log;

    user_device_s record;
    ASSERT_EQ(search(dev, &record), c.result);
    if (c.result == 0) {
        EXPECT_EQ(record.config_index, c.found.config_index);
        EXPECT_EQ(record.interface_index, c.found.interface_index);
        EXPECT_EQ(record.altsetting_index, c.found.altsetting_index);
        EXPECT_EQ(record.interface_number, c.found.interface_number);
        EXPECT_EQ(record.protocol, c.found.protocol);
        EXPECT_EQ(record.read_endp, c.found.read_endp);
        EXPECT_EQ(record.write_endp, c.found.write_endp);
    }
    // Checked for failed searches too: a device without a match must leave no message, an
    // unreadable configuration exactly one.
    EXPECT_EQ(log.messages(), c.log);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Devices, InterfaceSelection, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(usb_access_test, SearchWithoutDeviceReportsUnreadableConfiguration) {
    // Gets the controller before the capture starts, so that anything logged while making it is
    // not counted.
    ctrl();
    log_capture log;
    libusb_device_descriptor desc{};
    // One announced configuration makes the search attempt a read; with none, as in
    // NoConfigurations, the result would be -5005 and the log empty.
    desc.bNumConfigurations = 1;
    user_device_s record{};
    // The record carries the search criteria in as well as the result out, so a direct call must
    // fill in class, subclass and transfer type first.
    record.interface_class = 7;
    record.interface_subclass = 1;
    record.transfer_type = LIBUSB_TRANSFER_TYPE_BULK;
    EXPECT_EQ(ctrl().get_device_endpoint(&desc, &record), -5014);
    // Stops the test here on a mismatch, since the next lines index the first record.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, "error");
    EXPECT_EQ(log.lines()[0].message, kConfigFailure + "-5005");
}

} // namespace
