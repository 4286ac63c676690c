// Opening, reading and closing emulated printers: kernel drivers, configuration, claims and the
// device ID's length prefix.
#include "usb_access_support.h"

#include <cerrno>
#include <cstring>

using namespace usb_harness;

namespace {

// Tests that open with 1 as the second argument expect the start line and then one of the two end
// lines, unless the device cannot be opened or is open already. Tests that open with 0 and compare
// the whole log expect none of the three. The trailing 1 or 2 is what tells success from failure.
const std::string kOpenStart = "usb_io_ctrl::open_device:+connecting-to-device";
const std::string kOpenDone = "usb_io_ctrl::open_device:-connecting-to-device 1";
const std::string kOpenFailed = "usb_io_ctrl::open_device:-connecting-to-device 2";
const std::string kClose = "usb_io_ctrl::close_device";

using ir = interface_request;

// The printer interface with a second alternate setting, so the open selects one.
device_spec two_alt_printer(uint8_t interface_number) {
    device_spec spec = printer_spec(0x1234, 0x5678);
    interface_spec &iface = spec.configs[0].interfaces[0];
    iface.number = interface_number;
    altsetting_spec second = iface.altsettings[0];
    second.alternate = 1;
    iface.altsettings.push_back(second);
    return spec;
}

// Holds one emulated device and its record. TearDown runs before any member is destroyed, so a
// printer that a test left open is closed while ctrl_ and bed still exist. A non-null
// record.handle means open; a close and a failed open are expected to leave it null, so nothing is
// closed twice.
class PrinterAccess : public usb_access_test {
  protected:
    // Adds the device and makes its printer record from the search.
    usb_printer_s add(const device_spec &spec) {
        printer = bed.add_device(spec);
        libusb_device *dev = find(printer);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one. A null device therefore goes on to the empty
        // record below.
        EXPECT_NE(dev, nullptr);
        return dev ? printer_record(dev) : usb_printer_s{};
    }
    void TearDown() override {
        if (record.handle)
            ctrl().close_device(&record);
    }

    std::shared_ptr<emulated_device> printer;
    usb_printer_s record{};
};

// --- the device ID and its length prefix ---

struct prefix_case {
    const char *name;
    uint8_t first, second; // the length prefix as sent
    size_t reply_size;     // bytes sent, prefix included
    int result;
    size_t text_size; // bytes of text expected after 0
};

// Test names carry the case's name; no dump of the whole record.
void PrintTo(const prefix_case &c, std::ostream *os) {
    *os << c.name;
}

// The cases fit a big-endian reading tried first and then a little-endian one, with 14 as the
// least length. 0x40,0x00 is 16384 big-endian, beyond the 1024-byte buffer, so 64 is taken.
// 0x0D,0x00 reads as 3328, then 13, and fails, whereas 0x00,0x0D reads as 13, then 3328, and is
// cut to 1024. The text is the length less the two prefix bytes: 64 gives 62, 1024 gives 1022.
const prefix_case kPrefixCases[] = {
    {"BigEndian64", 0x00, 0x40, 64, 0, 62},
    {"LittleEndian64", 0x40, 0x00, 64, 0, 62},
    {"Minimum14", 0x00, 0x0E, 14, 0, 12},
    {"LittleEndian13TooShort", 0x0D, 0x00, 13, -5001, 0},
    {"BothTooLargeCutToBuffer", 0xFF, 0xFF, 1024, 0, 1022},
    {"BigTooSmallLittleCutToBuffer", 0x00, 0x0D, 1024, 0, 1022},
};

class DeviceIdPrefix : public PrinterAccess, public ::testing::WithParamInterface<prefix_case> {};

TEST_P(DeviceIdPrefix, TextIsMovedToTheStartAndTerminated) {
    const prefix_case &c = GetParam();
    record = add(printer_spec(0x1234, 0x5678));
    std::vector<uint8_t> reply = {c.first, c.second};
    // The letters follow the byte's index, starting with 'C' at 2, so text that is not moved down
    // by exactly two bytes, or is cut elsewhere, compares unequal.
    for (size_t i = 2; i < c.reply_size; ++i)
        reply.push_back(static_cast<uint8_t>('A' + i % 26));
    printer->set_device_id(reply);
    ASSERT_EQ(ctrl().open_device(&record, 0), 0);

    char buffer[1024];
    // Lower-case x occurs in no expected text, so a byte the call leaves untouched shows up, a
    // missing terminator included.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ctrl().get_device_id(&record, buffer, sizeof buffer), c.result);
    // For the failing case text_size is 0, so the expected text is empty: a rejected length must
    // not leave the raw reply in the buffer.
    const std::string expected(reply.begin() + 2, reply.begin() + 2 + c.text_size);
    EXPECT_TRUE(golden_equal(std::string(buffer, strnlen(buffer, sizeof buffer)), expected));
    EXPECT_EQ(buffer[c.text_size], '\0');
}

INSTANTIATE_TEST_SUITE_P(Prefixes, DeviceIdPrefix, ::testing::ValuesIn(kPrefixCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The prefix 0x0040 promises 64 bytes but only 14 arrive, two of prefix and 12 of text, and the
// request is still expected to succeed.
TEST_F(PrinterAccess, ReplyShorterThanItsPrefixShowsNoOldBufferBytes) {
    record = add(printer_spec(0x1234, 0x5678));
    printer->set_device_id(
        {0x00, 0x40, 'M', 'F', 'G', ':', 'Z', ';', 'M', 'D', 'L', ':', 'Q', ';'});
    ASSERT_EQ(ctrl().open_device(&record, 0), 0);
    char buffer[1024];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ctrl().get_device_id(&record, buffer, sizeof buffer), 0);
    EXPECT_TRUE(golden_equal(std::string(buffer, strnlen(buffer, sizeof buffer)), "MFG:Z;MDL:Q;"));
    // The text fills indexes 0 to 11. Indexes 12 to 61 were promised but not sent, and 62 is the
    // terminator's place for a length of 64, so all of them must be zero instead of the 'x' put
    // there before.
    for (size_t i = 12; i <= 62; ++i)
        ASSERT_EQ(buffer[i], '\0') << "at " << i;
}

TEST_F(PrinterAccess, FailedDeviceIdRequestLeavesEmptyText) {
    record = add(printer_spec(0x1234, 0x5678)); // GET_DEVICE_ID stalls unless set
    ASSERT_EQ(ctrl().open_device(&record, 0), 0);
    log_capture log;
    char buffer[1024];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ctrl().get_device_id(&record, buffer, sizeof buffer), -5007);
    EXPECT_EQ(buffer[0], '\0');
    // -9 is LIBUSB_ERROR_PIPE, libusb's result for a stalled control request; the caller gets
    // -5007 instead.
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"usb_io_ctrl::libusb_control_transfer:error_code=-9"});
    EXPECT_EQ(log.lines()[0].level, "info");
}

// --- interface position and interface number ---

struct position_case {
    const char *name;
    device_spec spec;
    unsigned position, number;
};

// Test names carry the case's name; no dump of the whole record.
void PrintTo(const position_case &c, std::ostream *os) {
    *os << c.name;
}

// Builds a composite device whose order and numbering disagree: the added interface has number 1
// at position 0, and the printer keeps number 0 but moves to position 1 because the other is
// inserted in front of it.
device_spec printer_second_in_composite() {
    device_spec spec = two_alt_printer(0);
    interface_spec storage;
    storage.number = 1;
    altsetting_spec alt;
    // The search in usb_access_support.cpp asks for class 7, so this interface is not a match and
    // the printer behind it is chosen.
    alt.interface_class = 8;
    alt.interface_subclass = 6;
    alt.interface_protocol = 0x50;
    alt.endpoints = {{0x02, 2, 512, 0}, {0x83, 2, 512, 0}};
    storage.altsettings = {alt};
    auto &interfaces = spec.configs[0].interfaces;
    interfaces.insert(interfaces.begin(), storage);
    return spec;
}

const position_case kPositionCases[] = {
    {"PositionZeroNumberOne", two_alt_printer(1), 0, 1},
    {"PositionOneNumberZero", printer_second_in_composite(), 1, 0},
};

class InterfacePosition : public PrinterAccess,
                          public ::testing::WithParamInterface<position_case> {};

// The kernel driver is detached in the first check, is gone in the second, and comes back at
// close; kernel-driver calls and GET_DEVICE_ID name the position, the interface requests the
// number.
TEST_P(InterfacePosition, KernelCallsNameThePositionClaimsTheNumber) {
    const position_case &c = GetParam();
    record = add(c.spec);
    ASSERT_EQ(record.interface_index, static_cast<int>(c.position));
    printer->set_kernel_driver(true);
    printer->set_device_id(device_id_reply("MFG:Zorv;MDL:ZL-110;"));

    ASSERT_EQ(ctrl().open_device(&record, 0), 0);
    EXPECT_EQ(record.usblp_attached, 1);
    EXPECT_FALSE(printer->kernel_driver_attached());
    char buffer[1024];
    EXPECT_EQ(ctrl().get_device_id(&record, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "MFG:Zorv;MDL:ZL-110;");
    EXPECT_EQ(ctrl().close_device(&record), 0);
    EXPECT_EQ(record.handle, nullptr);

    EXPECT_EQ(printer->detach_count(), 1);
    EXPECT_EQ(printer->attach_count(), 1);
    EXPECT_TRUE(printer->kernel_driver_attached());
    for (const kernel_driver_request &k : printer->kernel_driver_log())
        EXPECT_EQ(k.interface_number, c.position);
    // The order matters: libusb requires an interface to be claimed before its alternate setting
    // is selected, and it has to be released at the end so that the kernel driver can bind again.
    EXPECT_EQ(printer->interface_log(), (std::vector<ir>{{ir::claim, c.number, 0, 0},
                                                         {ir::set_interface, c.number, 0, 0},
                                                         {ir::release, c.number, 0, 0}}));
    // In this printer class request the index carries the interface in its high byte and the
    // alternate setting in its low byte, so position 1 gives 0x0100. 1024 is the size of the
    // buffer passed above.
    const control_request device_id_request{0xA1, 0, 0, static_cast<uint16_t>(c.position << 8),
                                            1024};
    const auto controls = printer->control_log();
    // Searched for, not compared as a whole log, so other control requests during the open or
    // close do not matter.
    EXPECT_NE(std::find(controls.begin(), controls.end(), device_id_request), controls.end());
}

INSTANTIATE_TEST_SUITE_P(Interfaces, InterfacePosition, ::testing::ValuesIn(kPositionCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PrinterAccess, PrinterWithoutKernelDriverIsOpenedAndClosedPlainly) {
    record = add(printer_spec(0x1234, 0x5678));
    log_capture log;
    ASSERT_EQ(ctrl().open_device(&record, 1), 0);
    EXPECT_EQ(record.usblp_attached, 0);
    EXPECT_NE(record.handle, nullptr);
    ctrl().close_device(&record);

    EXPECT_EQ(printer->detach_count(), 0);
    EXPECT_EQ(printer->attach_count(), 0);
    EXPECT_TRUE(printer->set_configuration_log().empty()); // already in its configuration
    // A single alternate setting gets no set-interface request.
    EXPECT_EQ(printer->interface_log(),
              (std::vector<ir>{{ir::claim, 0, 0, 0}, {ir::release, 0, 0, 0}}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{kOpenStart, kOpenDone, kClose}));
}

TEST_F(PrinterAccess, OpenOfAnOpenPrinterTouchesNothing) {
    record = add(printer_spec(0x1234, 0x5678));
    ASSERT_EQ(ctrl().open_device(&record, 1), 0);
    libusb_device_handle *handle = record.handle;
    // Drops the first open's requests, so the empty logs below speak for the second call alone.
    // The unchanged handle shows that no second one replaced it.
    printer->clear_logs();
    log_capture log;
    EXPECT_EQ(ctrl().open_device(&record, 1), 0);
    EXPECT_EQ(record.handle, handle);
    EXPECT_TRUE(printer->control_log().empty());
    EXPECT_TRUE(printer->interface_log().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PrinterAccess, UnopenableDeviceFailsSilently) {
    record = add(printer_spec(0x1234, 0x5678));
    printer->fail_open();
    log_capture log;
    // A device that cannot be opened fails before the start line is logged, so even with 1 as the
    // second argument no line is expected.
    EXPECT_EQ(ctrl().open_device(&record, 1), -5008);
    EXPECT_EQ(record.handle, nullptr);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PrinterAccess, CloseOfAClosedPrinterOnlyLogs) {
    record = add(printer_spec(0x1234, 0x5678));
    log_capture log;
    EXPECT_EQ(ctrl().close_device(&record), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{kClose});
    EXPECT_EQ(log.lines()[0].level, "trace");
    EXPECT_TRUE(printer->interface_log().empty());
}

TEST_F(PrinterAccess, UnreadableConfigurationDescriptorFailsTheOpen) {
    device_spec spec = printer_spec(0x1234, 0x5678);
    config_spec broken = spec.configs[0];
    // value is the configuration's own number, 2, while config_index below counts places in the
    // list from 0, so this one is index 1.
    broken.value = 2;
    broken.unreadable = true;
    spec.configs.push_back(broken);
    record = add(spec);
    // The search result is overridden by hand to point the record at the broken configuration. The
    // open must then fail before any claim is made and leave no handle behind.
    record.config_index = 1;
    log_capture log;
    EXPECT_EQ(ctrl().open_device(&record, 1), -5014);
    EXPECT_EQ(record.handle, nullptr);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{kOpenStart, kOpenFailed}));
    EXPECT_TRUE(printer->interface_log().empty());
}

TEST_F(PrinterAccess, FailedReattachIsLoggedAndThePrinterClosedAllTheSame) {
    record = add(printer_spec(0x1234, 0x5678));
    printer->set_kernel_driver(true);
    ASSERT_EQ(ctrl().open_device(&record, 0), 0);
    printer->set_kernel_driver(true); // something else bound it meanwhile: the attach is refused
    log_capture log;
    // A refused attach does not change the result: the handle is closed and cleared, and only the
    // error line tells of it.
    EXPECT_EQ(ctrl().close_device(&record), 0);
    EXPECT_EQ(record.handle, nullptr);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{kClose, "usb_io_ctrl::open_device: Failed to re-attach "
                                                "\"usblp\" kernel module to  vid=1234,pid=5678"}));
    EXPECT_EQ(log.lines()[1].level, "error");
}

// --- configuration selection ---

struct config_case {
    const char *name;
    uint8_t value;               // bConfigurationValue of the one configuration
    int get_configuration;       // the answer to GET_CONFIGURATION; -1: it stalls
    int set_configuration_errno; // how the selection ends
    std::vector<unsigned> selected;
    std::vector<std::string> warnings;
};

// Test names carry the case's name; no dump of the whole record.
void PrintTo(const config_case &c, std::ostream *os) {
    *os << c.name;
}

// 200 lies above 127: taken as a signed byte it would read -56, look different from the active
// value and cause a needless selection. A failed GET_CONFIGURATION, or an answer of 0, leads to
// selecting 1. For EIO libusb returns LIBUSB_ERROR_OTHER, the -99 in the warning, while EBUSY has
// its own code and is passed over silently.
const config_case kConfigCases[] = {
    {"AlreadyInItsConfiguration", 1, 1, 0, {}, {}},
    {"GetConfigurationFails", 1, -1, 0, {1}, {}},
    {"NotConfigured", 1, 0, 0, {1}, {}},
    {"HighValueAlreadyActive", 200, 200, 0, {}, {}},
    {"SelectionFailsWithWarning",
     1,
     0,
     EIO,
     {1},
     {"usb_io_ctrl::open_device:Failed to set configuration 1 for vid=1234,pid=5678, "
      "errcode=-99"}},
    {"SelectionBusyIsSilent", 1, 0, EBUSY, {1}, {}},
};

class ConfigurationSelection : public PrinterAccess,
                               public ::testing::WithParamInterface<config_case> {};

TEST_P(ConfigurationSelection, SelectsOnlyWhenTheCurrentOneDiffers) {
    const config_case &c = GetParam();
    device_spec spec = printer_spec(0x1234, 0x5678);
    spec.configs[0].value = c.value;
    spec.active_config = c.value;
    record = add(spec);
    // -1 has to be caught before the cast below, which would turn it into an ordinary answer of
    // 255.
    if (c.get_configuration < 0)
        printer->fail_get_configuration();
    else
        printer->set_get_configuration(static_cast<uint8_t>(c.get_configuration));
    printer->fail_set_configuration(c.set_configuration_errno);
    log_capture log;

    EXPECT_EQ(ctrl().open_device(&record, 0), 0);
    EXPECT_EQ(printer->set_configuration_log(), c.selected);
    EXPECT_EQ(log.messages(), c.warnings);
    for (const log_line &l : log.lines())
        EXPECT_EQ(l.level, "warning");
}

INSTANTIATE_TEST_SUITE_P(Configurations, ConfigurationSelection, ::testing::ValuesIn(kConfigCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- busy claims and alternate settings ---

struct busy_case {
    const char *name;
    int claim_busy, set_interface_busy; // EBUSY answers before success
    int result;
    int claims, set_interfaces; // requests the device sees
    std::vector<std::string> log;
};

// Test names carry the case's name; no dump of the whole record.
void PrintTo(const busy_case &c, std::ostream *os) {
    *os << c.name;
}

// Taken from strerror, so the expected text follows the C library's wording. It must be defined
// before kBusyCases, since globals in one source file are initialized in order of definition and
// the table joins this string into its messages.
const std::string kBusyText = strerror(EBUSY);

// Busy claims are tried again, ten attempts in all at most. libusb's Linux backend reports a
// busy set-interface as LIBUSB_ERROR_OTHER, so there the alternate setting fails at once.
const busy_case kBusyCases[] = {
    {"ClaimBusyThreeTimes", 3, 0, 0, 4, 1, {kOpenStart, kOpenDone}},
    {"ClaimStaysBusy",
     1000,
     0,
     -5012,
     10,
     0,
     {kOpenStart,
      "usb_io_ctrl::open_device: Failed to claim interface 1 for vid=1234,pid=5678 errno=" +
          kBusyText,
      kOpenFailed}},
    {"AltSettingRefused",
     0,
     1,
     -5013,
     1,
     1,
     {kOpenStart,
      "usb_io_ctrl::open_device: Failed to set alternate interface 0 for vid=1234,pid=5678 "
      "errno=" +
          kBusyText,
      kOpenFailed}},
};

// 1000 busy answers outlast the ten attempts, so that case ends at ten claims with -5012 and does
// not reach set-interface. AltSettingRefused gives just one busy answer: a second request would
// succeed, so a single request and -5013 show that there was no retry.
class BusyInterface : public PrinterAccess, public ::testing::WithParamInterface<busy_case> {};

TEST_P(BusyInterface, RetriesABoundedNumberOfTimes) {
    const busy_case &c = GetParam();
    record = add(two_alt_printer(1));
    printer->set_claim_busy(c.claim_busy);
    printer->set_setinterface_busy(c.set_interface_busy);
    log_capture log;

    EXPECT_EQ(ctrl().open_device(&record, 1), c.result);
    EXPECT_EQ(record.handle == nullptr, c.result != 0);
    EXPECT_EQ(log.messages(), c.log);

    int claims = 0, set_interfaces = 0;
    for (const ir &r : printer->interface_log()) {
        claims += r.kind == ir::claim;
        set_interfaces += r.kind == ir::set_interface;
    }
    EXPECT_EQ(claims, c.claims);
    EXPECT_EQ(set_interfaces, c.set_interfaces);
}

INSTANTIATE_TEST_SUITE_P(Busy, BusyInterface, ::testing::ValuesIn(kBusyCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PrinterAccess, FailedOpenGivesBackTheDriverItDetached) {
    record = add(two_alt_printer(1));
    printer->set_kernel_driver(true);
    // 1000 busy answers keep set-interface refused, so the open fails after both the detach and
    // the claim, and both have to be undone.
    printer->set_setinterface_busy(1000);
    EXPECT_EQ(ctrl().open_device(&record, 0), -5013);
    EXPECT_EQ(record.handle, nullptr);
    EXPECT_EQ(printer->detach_count(), 1);
    EXPECT_EQ(printer->attach_count(), 1);
    EXPECT_TRUE(printer->kernel_driver_attached());
    // The release is the last interface request. A driver cannot be attached to an interface that
    // is still claimed, so the release must also come before the attach counted above.
    EXPECT_EQ(printer->interface_log().back(), (ir{ir::release, 1, 0, 0}));
}

// --- kernel-driver failures: each check and each detach names itself in its message ---

struct driver_failure_case {
    const char *name;
    bool driver_attached;     // a driver holds the interface before the open
    bool rebind_after_config; // selecting the configuration binds the driver again
    // Counted from 1 over the whole open: query 1 comes before the configuration is selected and
    // query 2 after it.
    int failing_query;        // nth kernel-driver query to fail (0: none)
    int failing_detach;       // nth detach to fail (0: none)
    int result;
    std::vector<std::string> messages;
};

void PrintTo(const driver_failure_case &c, std::ostream *os) {
    *os << c.name;
}

// Both checks return -5009 and both detaches -5010, so only the 1 or 2 in the message tells which
// step failed. In SecondDetachFails the first detach works, selecting the configuration binds the
// driver again, and the second detach gets EIO, which libusb reports as -99.
const driver_failure_case kDriverFailureCases[] = {
    {"FirstCheckFails",
     false,
     false,
     1,
     0,
     -5009,
     {"usb_io_ctrl::open_device: 1 Failed to check whether vid=1234,pid=5678 has the \"usblp\" "
      "kernel module attached, errcode=-99"}},
    {"FirstDetachFails",
     true,
     false,
     0,
     1,
     -5010,
     {"usb_io_ctrl::open_device: 1 Failed to detach \"usblp\" module from vid=1234,pid=5678, "
      "errcode=-99"}},
    {"SecondCheckFails",
     false,
     false,
     2,
     0,
     -5009,
     {"usb_io_ctrl::open_device: 2 Failed to check whether vid=1234,pid=5678 has the \"usblp\" "
      "kernel module attached, errcode=-99"}},
    {"SecondDetachFails",
     true,
     true,
     0,
     2,
     -5010,
     {"usb_io_ctrl::open_device: 2 Failed to detach \"usblp\" module from vid=1234,pid=5678, "
      "errcode=-99",
      // The driver taken in the first check is given back, but the one that stayed holds it.
      "usb_io_ctrl::open_device: Failed to re-attach \"usblp\" kernel module to  "
      "vid=1234,pid=5678"}},
};

class KernelDriverFailure : public PrinterAccess,
                            public ::testing::WithParamInterface<driver_failure_case> {};

TEST_P(KernelDriverFailure, FailsTheOpenWithItsOwnMessage) {
    const driver_failure_case &c = GetParam();
    record = add(printer_spec(0x1234, 0x5678));
    printer->set_kernel_driver(c.driver_attached);
    printer->set_get_configuration(0); // not configured, so the configuration gets selected
    printer->rebind_driver_on_set_configuration(c.rebind_after_config);
    if (c.failing_query)
        printer->fail_kernel_driver_query(c.failing_query, EIO);
    if (c.failing_detach)
        printer->fail_detach(c.failing_detach, EIO);
    log_capture log;
    EXPECT_EQ(ctrl().open_device(&record, 0), c.result);
    EXPECT_EQ(record.handle, nullptr);
    EXPECT_EQ(log.messages(), c.messages);
    EXPECT_EQ(log.lines().at(0).level, "error");
}

INSTANTIATE_TEST_SUITE_P(Failures, KernelDriverFailure, ::testing::ValuesIn(kDriverFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
