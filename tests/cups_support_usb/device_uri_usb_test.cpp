// The device URI of printers whose device ID names no serial number, so that the serial number
// comes from the string descriptor, read through the open handle of an emulated printer.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include "cups_support/device_uri.h"
#include "golden.h"
#include "usb_harness.h"

namespace {

using usb_harness::control_request;

constexpr uint16_t kVendor = 0x2f1e;
constexpr uint8_t kSerialIndex = 5; // not the harness's usual 3, so a fixed index shows
const char kDeviceId[] = "MFG:Zorv;MDL:Zorv ZL-420;CMD:ZPL;";

// The two requests of a descriptor read: the language list, then the serial number in the first
// language (libusb asks for 255 bytes into a buffer of its own, whatever length it is given).
const std::vector<control_request> kReadSerial = {{0x80, 6, 0x0300, 0, 4},
                                                  {0x80, 6, 0x0300 | kSerialIndex, 0x0409, 255}};
const std::vector<control_request> kLanguageListOnly = {{0x80, 6, 0x0300, 0, 4}};
const std::vector<control_request> kNoRequest = {};

struct usb_uri_case {
    const char *name;
    uint8_t serial_index; // iSerialNumber
    const char *serial;   // string descriptor text; each byte is served as one UTF-16 unit
    bool descriptors_fail;
    int interface_index;
    uint32_t location;
    const char *expected;
    std::vector<control_request> requests; // what the printer was asked
};

void PrintTo(const usb_uri_case &c, std::ostream *os) {
    *os << c.name;
}

const usb_uri_case kCases[] = {
    {"SerialFromDescriptor", kSerialIndex, "A1", false, 0, 0x01300000,
     "usb://Zorv/ZL-420?serial=A1", kReadSerial},
    {"SerialFromDescriptorWithInterface", kSerialIndex, "A1", false, 2, 0x01300000,
     "usb://Zorv/ZL-420?serial=A1&interface=2", kReadSerial},
    {"NoSerialIndexGivesLocation", 0, "A1", false, 1, 0x01300000,
     "usb://Zorv/ZL-420?location=1300000", kNoRequest},
    {"NoSerialIndexNoLocationGivesInterface", 0, "A1", false, 1, 0, "usb://Zorv/ZL-420?interface=1",
     kNoRequest},
    // The language list read stalls, so the serial number itself is never asked for.
    {"FailedReadGivesLocation", kSerialIndex, "A1", true, 0, 0x01300000,
     "usb://Zorv/ZL-420?location=1300000", kLanguageListOnly},
    // An empty descriptor reads as 0 bytes, which is no serial number (unlike an empty key).
    {"EmptyDescriptorGivesLocation", kSerialIndex, "", false, 0, 0x01300000,
     "usb://Zorv/ZL-420?location=1300000", kReadSerial},
    // libusb turns every UTF-16 unit of 0x80 or above into '?', so no byte of 0x80 or above
    // reaches the serial number from the descriptor and the serial query stays; libcups leaves
    // '?' in a query as it is.
    {"HighUnitReadsAsQuestionMark", kSerialIndex, "A\xC9z", false, 0, 0x01300000,
     "usb://Zorv/ZL-420?serial=A?z", kReadSerial},
};

class BuildDeviceUriFromDescriptor : public ::testing::TestWithParam<usb_uri_case> {
  protected:
    void TearDown() override {
        if (printer_.handle != nullptr)
            libusb_close(printer_.handle);
        if (ctx_ != nullptr)
            libusb_exit(ctx_);
    }

    // Adds the printer, starts libusb and opens it into printer_.
    void open_printer(const usb_harness::device_spec &spec) {
        device_ = bed_.add_device(spec);
        ASSERT_EQ(libusb_init(&ctx_), 0);
        libusb_device **list;
        const ssize_t n = libusb_get_device_list(ctx_, &list);
        ASSERT_GT(n, 0);
        for (ssize_t i = 0; i < n; i++) {
            libusb_device_descriptor desc;
            if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.idVendor == kVendor)
                printer_.device = list[i];
        }
        libusb_free_device_list(list, 1); // the context keeps its own reference
        ASSERT_NE(printer_.device, nullptr);
        ASSERT_EQ(libusb_open(printer_.device, &printer_.handle), 0);
    }

    usb_harness::usb_test_bed bed_; // before libusb_init
    std::shared_ptr<usb_harness::emulated_device> device_;
    libusb_context *ctx_ = nullptr;
    usb_printer_s printer_{};
};

TEST_P(BuildDeviceUriFromDescriptor, Gives) {
    const usb_uri_case &c = GetParam();
    usb_harness::device_spec spec = usb_harness::printer_spec(kVendor, 0x0420, "1-3");
    spec.serial_index = c.serial_index;
    spec.strings.erase(3);
    spec.strings[kSerialIndex] = c.serial;
    ASSERT_NO_FATAL_FAILURE(open_printer(spec));
    device_->fail_string_descriptors(c.descriptors_fail);
    device_->clear_logs();
    printer_.interface_index = c.interface_index;
    printer_.location = c.location;

    char uri[DEVICE_URI_SIZE];
    build_device_uri(&printer_, kDeviceId, uri, sizeof(uri));
    EXPECT_TRUE(golden_equal(uri, c.expected));
    EXPECT_EQ(device_->control_log(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildDeviceUriFromDescriptor, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
