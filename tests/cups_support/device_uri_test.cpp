/*
 * Checks the URI that build_device_uri puts together from a device ID, an interface index and a
 * location. Each table case fills a printer record, makes one call and compares the text, so the
 * table works as the list of rules for make, model, escaping and query. A page shared by the
 * parameterised suite stands behind the printer's pointers and is mapped before the first case and
 * unmapped after the last. A separate test covers a buffer that cannot hold the result.
 */
#include <cstdint>
#include <ostream>
#include <string>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "cups_support/device_uri.h"
#include "golden.h"

namespace {

struct uri_case {
    const char *name;
    const char *device_id;
    int interface_index;
    uint32_t location;
    const char *expected;
};

// Names the case instead of dumping its bytes in test output.
void PrintTo(const uri_case &c, std::ostream *os) {
    *os << c.name;
}

// Every case names a serial number in the device ID, so the printer must not be touched: its
// device and handle point at an inaccessible page, and any use of them crashes the test.
class BuildDeviceUri : public ::testing::TestWithParam<uri_case> {
  protected:
    static void SetUpTestSuite() {
        // PROT_NONE makes a read fault as well as a write, so even a harmless-looking look at the
        // device is caught.
        poison_ = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, not as null, so a null check would let a failed
        // mapping through.
        ASSERT_NE(poison_, MAP_FAILED);
    }
    static void TearDownTestSuite() { munmap(poison_, 4096); }

    // Static because the suite-level set-up and tear-down are static and run without a fixture
    // object.
    static void *poison_;
};

void *BuildDeviceUri::poison_ = nullptr;

TEST_P(BuildDeviceUri, Gives) {
    const uri_case &c = GetParam();
    usb_printer_s printer{};
    printer.device = static_cast<libusb_device *>(poison_);
    printer.handle = static_cast<libusb_device_handle *>(poison_);
    // The interface and location matter in different ways. With a serial number, interface 2 is
    // appended as &interface=2 and the location is left out. Without one, a nonzero location wins:
    // interface 2 with 0xabcdef01 gives ?location=abcdef01 alone. With location 0, interface 1
    // gives ?interface=1. Interface 0 or -1 adds nothing.
    printer.interface_index = c.interface_index;
    printer.location = c.location;

    char uri[DEVICE_URI_SIZE];
    build_device_uri(&printer, c.device_id, uri, sizeof(uri));
    EXPECT_TRUE(golden_equal(uri, c.expected));
}

// "\xC9" in a serial number counts as no serial number, so the location or interface decides.
const uri_case kUriCases[] = {
    {"SerialQuery", "MFG:Zorv;MDL:ZL-420;SN:A1;", 0, 0x1a2b, "usb://Zorv/ZL-420?serial=A1"},
    {"SerialAndInterface", "MFG:Zorv;MDL:ZL-420;SN:A1;", 2, 0x1a2b,
     "usb://Zorv/ZL-420?serial=A1&interface=2"},
    {"SerialNumberKeyBeforeSn", "MFG:Zorv;MDL:ZL-420;SN:B2;SERIALNUMBER:A1;", 0, 0,
     "usb://Zorv/ZL-420?serial=A1"},
    {"SernBeforeSn", "MFG:Zorv;MDL:ZL-420;SN:B2;SERN:C3;", 0, 0, "usb://Zorv/ZL-420?serial=C3"},
    {"EmptySerialStillCounts", "MFG:Zorv;MDL:ZL-420;SN:;", 0, 0x1a2b, "usb://Zorv/ZL-420?serial="},
    {"EmptySerialWithInterface", "MFG:Zorv;MDL:ZL-420;SN:;", 3, 0,
     "usb://Zorv/ZL-420?serial=&interface=3"},
    {"HighByteSerialGivesLocation", "MFG:Zorv;MDL:ZL-420;SERIALNUMBER:A\xC9;SN:B2;", 2, 0xabcdef01,
     "usb://Zorv/ZL-420?location=abcdef01"},
    {"HighByteSerialGivesInterface", "MFG:Zorv;MDL:ZL-420;SN:\x80;", 1, 0,
     "usb://Zorv/ZL-420?interface=1"},
    {"NoQueryAtAll", "MFG:Zorv;MDL:ZL-420;SN:\xFF;", 0, 0, "usb://Zorv/ZL-420"},
    {"HewlettPackardAnyCase", "MFG:hewlett-PACKARD;MDL:ZX 9;SN:1;", 0, 0,
     "usb://HP/ZX%209?serial=1"},
    {"HewlettPackardIncStays", "MFG:Hewlett-Packard Inc;MDL:ZX 9;SN:1;", 0, 0,
     "usb://Hewlett-Packard%20Inc/ZX%209?serial=1"},
    {"LexmarkInternational", "MFG:lexmark international;MDL:Z9;SN:1;", 0, 0,
     "usb://Lexmark/Z9?serial=1"},
    {"MakeFromNormalisedModel", "MDL:Zorv ZL-420;SN:1;", 0, 0, "usb://Zorv/ZL-420?serial=1"},
    // Only a space ends the make taken from the model; the tab stays in it.
    {"MakeFromModelCutAtSpaceNotTab", "MDL:Zorv\tZL 420;SN:1;", 0, 0,
     "usb://Zorv%09ZL/420?serial=1"},
    {"MakeFromNormalisedModelPrefixRule", "MDL:deskjet 7;SN:1;", 0, 0,
     "usb://HP/deskjet%207?serial=1"},
    {"MakeFromParenthesisedModelKeepsModel", "MDL:(Hewlett-Packard ZX 9);SN:1;", 0, 0,
     "usb://HP/(Hewlett-Packard%20ZX%209)?serial=1"},
    {"MakeAndModelFromDescription", "DES:Zorv Desk 4 Pro;SN:1;", 0, 0,
     "usb://Zorv/Desk%204%20Pro?serial=1"},
    {"DescriptionKeyBeforeDes", "DES:Other X;DESCRIPTION:Zorv Wren;SN:1;", 0, 0,
     "usb://Zorv/Wren?serial=1"},
    {"NothingKnown", "SN:1;", 0, 0, "usb://Unknown/Printer?serial=1"},
    {"MakeWithoutModelIgnoresDescription", "MFG:Zorv;DES:Zorv Wren;SN:1;", 0, 0,
     "usb://Zorv/Unknown%20Model?serial=1"},
    {"UnknownMakeWithoutModel", "MFG:UNKNOWN vendor;SN:1;", 0, 0,
     "usb://UNKNOWN%20vendor/Printer?serial=1"},
    // Only all seven letters of "Unknown" count.
    {"ShortUnknownMakeWithoutModel", "MFG:Unkn;SN:1;", 0, 0, "usb://Unkn/Unknown%20Model?serial=1"},
    {"SixLettersOfUnknownWithoutModel", "MFG:unknow;SN:1;", 0, 0,
     "usb://unknow/Unknown%20Model?serial=1"},
    {"ModelEqualToMakeStaysWhole", "MFG:Zorv;MDL:zorv;SN:1;", 0, 0, "usb://Zorv/zorv?serial=1"},
    {"MakeFollowedByNonSpaceStays", "MFG:Zorv;MDL:Zorv-9;SN:1;", 0, 0,
     "usb://Zorv/Zorv-9?serial=1"},
    {"MakeRemovalSkipsFurtherSpace", "MFG:Zorv;MDL:ZORV\t \vMini (BT);SN:1;", 0, 0,
     "usb://Zorv/Mini%20(BT)?serial=1"},
    {"ModelWithSlash", "MFG:Zorv;MDL:ZL-420/BT;SN:1;", 0, 0, "usb://Zorv/ZL-420/BT?serial=1"},
    {"SerialWithSpaceAndPercent", "MFG:Zorv;MDL:ZL-420;SN:A 1%;", 1, 0,
     "usb://Zorv/ZL-420?serial=A%201%25&interface=1"},
    {"NegativeInterfaceIgnored", "MFG:Zorv;MDL:ZL-420;SN:A1;", -1, 0,
     "usb://Zorv/ZL-420?serial=A1"},
};

// The case name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits or underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Cases, BuildDeviceUri, ::testing::ValuesIn(kUriCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BuildDeviceUriAssembly, TooSmallBufferGivesEmptyUri) {
    usb_printer_s printer{};
    char uri[16] = "junk";
    build_device_uri(&printer, "MFG:Zorv;MDL:Zorv Desk 4 Pro BT;SN:0123456789;", uri, sizeof(uri));
    EXPECT_STREQ(uri, "");
}

} // namespace
