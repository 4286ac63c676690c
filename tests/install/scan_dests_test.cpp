// Destination arrays a real scheduler cannot produce, built with libcups's own calls.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <cups/cups.h>

#include "install/scan_dests_for_device_uri.h"
#include "log_capture.h"

namespace {

const char *const kUri = "usb://Acme/LP100?serial=A1";

struct dest_spec {
    const char *name;
    std::vector<std::pair<std::string, std::string>> options;
};

struct scan_case {
    const char *name;
    std::vector<dest_spec> dests; // in the array's order, which is by name
    const char *device_uri;
    std::string expected;
    // Includes the destination where the scan stops: a match at index 1 gives 2. It must not
    // exceed the number of destinations, since expected_trace() uses it as an index limit without
    // a check.
    size_t walked;           // leading destinations whose options are all logged
    bool info_first = false; // put each destination's options in descending name order
    bool as_listed = false;  // options exactly as listed, repeats kept (cupsAddOption merges)
};

void PrintTo(const scan_case &c, std::ostream *os) {
    *os << c.name;
}

// SetUp turns the case into a libcups destination array, the test scans it, and TearDown releases
// it. Option arrays belong either to libcups or, for as_listed cases, to listed_, and the two need
// different handling at the end.
class ScanDestsTest : public ::testing::TestWithParam<scan_case> {
  protected:
    static void SetUpTestSuite() { log_capture::file(); }

    void SetUp() override {
        for (const dest_spec &spec : GetParam().dests) {
            // Adding a destination may move the array, so its address is passed in and the entry
            // is looked up anew in each round instead of keeping a pointer from an earlier one.
            num_dests_ = cupsAddDest(spec.name, nullptr, num_dests_, &dests_);
            cups_dest_t *dest = cupsGetDest(spec.name, nullptr, num_dests_, dests_);
            ASSERT_NE(dest, nullptr);
            if (GetParam().as_listed) {
                // Held by the test and taken back before cupsFreeDests.
                std::vector<cups_option_t> &own = listed_.emplace_back();
                // The options only point at the strings of the test parameter, which outlives the
                // test, so nothing is copied.
                for (const auto &[name, value] : spec.options)
                    own.push_back(
                        {const_cast<char *>(name.c_str()), const_cast<char *>(value.c_str())});
                dest->num_options = static_cast<int>(own.size());
                // Taken once own is complete, as a further push_back could move its elements.
                // Growth of listed_ itself does no harm: a moved inner vector keeps its heap
                // block, so this pointer stays valid.
                dest->options = own.data();
                // Skips the reversal below too, so info_first has no effect together with
                // as_listed.
                continue;
            }
            // cupsAddOption may move the option array and returns the new count, so both must be
            // written back to the destination.
            for (const auto &[name, value] : spec.options)
                dest->num_options =
                    cupsAddOption(name.c_str(), value.c_str(), dest->num_options, &dest->options);
            // libcups keeps options sorted by name: device-uri comes before printer-info.
            if (GetParam().info_first)
                std::reverse(dest->options, dest->options + dest->num_options);
        }
        // cupsAddDest inserts by name, so a case listed in another order would make walked count
        // the wrong destinations.
        for (size_t i = 0; i < GetParam().dests.size(); ++i)
            ASSERT_STREQ(dests_[i].name, GetParam().dests[i].name) << "cases list names in order";
    }

    void TearDown() override {
        if (GetParam().as_listed)
            for (int i = 0; i < num_dests_; ++i) {
                // cupsFreeDests would otherwise free the vector's storage and the parameter's
                // strings, which libcups did not allocate. A zero count and a null pointer leave
                // it only the destinations.
                dests_[i].num_options = 0;
                dests_[i].options = nullptr;
            }
        cupsFreeDests(num_dests_, dests_);
    }

    // Reads the built array and not the case, so the lines follow the option order after any
    // reversal.
    std::vector<std::string> expected_trace() const {
        std::vector<std::string> lines;
        for (size_t i = 0; i < GetParam().walked; ++i)
            for (int j = 0; j < dests_[i].num_options; ++j)
                lines.push_back(std::string("usb_io_ctrl::get_printer_name_from_device_uri：") +
                                "printer->name=" + dests_[i].name +
                                ", option->name=" + dests_[i].options[j].name +
                                ", option->value=" + dests_[i].options[j].value);
        return lines;
    }

    // Zero and null form the empty array that cupsAddDest starts from; from then on the count and
    // the pointer must change together.
    int num_dests_ = 0;
    cups_dest_t *dests_ = nullptr;
    std::vector<std::vector<cups_option_t>> listed_;
};

TEST_P(ScanDestsTest, FindsTheFirstMatchWithADescription) {
    const log_capture log;
    EXPECT_EQ(scan_dests_for_device_uri(num_dests_, dests_, GetParam().device_uri),
              GetParam().expected);
    // Comparing the whole trace also catches a scan that returns the right text but stops too
    // late.
    EXPECT_EQ(log.messages("trace"), expected_trace());
}

using opts = std::vector<std::pair<std::string, std::string>>;

// The walked count separates cases with the same result. In EmptyDescriptionEndsTheScan the answer
// is "" after 1 destination, as a_match ends the scan; in OptionNamesAreCaseSensitive it is ""
// after 2, as neither settles it. In MatchWithoutDescriptionIsPassedOver a_match has the URI but
// no description, b_match gives "B", and c_match is not reached, hence 2.
// LaterDescriptionReplacesAnEarlierOne needs as_listed to hold two printer-info options, and shows
// that a destination's options are read to the end before its description is used.
INSTANTIATE_TEST_SUITE_P(
    Arrays, ScanDestsTest,
    ::testing::Values(
        scan_case{"NoDestinations", {}, kUri, "", 0},
        scan_case{"DestinationWithoutOptionsIsPassedOver",
                  {{"a_bare", {}}, {"b_match", opts{{"device-uri", kUri}, {"printer-info", "B"}}}},
                  kUri,
                  "B",
                  2},
        scan_case{"MatchWithoutDescriptionIsPassedOver",
                  {{"a_match", opts{{"device-uri", kUri}, {"printer-location", "desk"}}},
                   {"b_match", opts{{"device-uri", kUri}, {"printer-info", "B"}}},
                   {"c_match", opts{{"device-uri", kUri}, {"printer-info", "C"}}}},
                  kUri,
                  "B",
                  2},
        scan_case{
            "DescriptionBeforeDeviceUri",
            {{"a_other", opts{{"device-uri", "usb://Acme/LP100?serial=A2"}, {"printer-info", "A"}}},
             {"b_match", opts{{"device-uri", kUri}, {"printer-info", "B"}}}},
            kUri,
            "B",
            2,
            true},
        scan_case{"LaterDescriptionReplacesAnEarlierOne",
                  {{"a_match",
                    opts{{"printer-info", "Old"}, {"device-uri", kUri}, {"printer-info", "New"}}}},
                  kUri,
                  "New",
                  1,
                  false,
                  true},
        scan_case{"EmptyDescriptionEndsTheScan",
                  {{"a_match", opts{{"device-uri", kUri}, {"printer-info", ""}}},
                   {"b_match", opts{{"device-uri", kUri}, {"printer-info", "B"}}}},
                  kUri,
                  "",
                  1},
        scan_case{"WhitespaceDescriptionEndsTheScan",
                  {{"a_match", opts{{"device-uri", kUri}, {"printer-info", " \t\r\n"}}},
                   {"b_match", opts{{"device-uri", kUri}, {"printer-info", "B"}}}},
                  kUri,
                  "",
                  1},
        scan_case{"TrimsAsciiWhitespaceOnly",
                  {{"a_match", opts{{"device-uri", kUri},
                                    {"printer-info", "\t\n\v\f\r Label  Printer\xc2\xa0 \r\n"}}}},
                  kUri,
                  "Label  Printer\xc2\xa0",
                  1},
        scan_case{"OptionNamesAreCaseSensitive",
                  {{"a_match", opts{{"Device-URI", kUri}, {"printer-info", "A"}}},
                   {"b_match", opts{{"device-uri", kUri}, {"Printer-Info", "B"}}}},
                  kUri,
                  "",
                  2},
        scan_case{"NullDeviceUriMatchesNothing",
                  {{"a_match", opts{{"device-uri", kUri}, {"printer-info", "A"}}},
                   {"b_match", opts{{"device-uri", ""}, {"printer-info", "B"}}}},
                  nullptr,
                  "",
                  2}),
    [](const ::testing::TestParamInfo<scan_case> &info) { return info.param.name; });

} // namespace
