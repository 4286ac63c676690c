// The lookup against a scheduler of the test's own, with queues made through lpadmin and IPP.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cups/cups.h>

#include "log_capture.h"
#include "private_cupsd.h"
#include "usb/usb_io_ctrl.h"

namespace {

const std::string kUri = "usb://Acme/LP100?serial=A1";

// The scheduler is shared by the whole suite, while queues and log capture belong to one test.
// Queues left behind would show up in the next test's destination list, so TearDown deletes those
// recorded in queues_.
class CupsLookupTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        log_capture::file();
        try {
            cupsd_ = std::make_unique<private_cupsd>();
        } catch (const std::exception &e) {
            // The reason is kept as text, and each test then fails in SetUp with it.
            start_error_ = e.what();
        }
    }
    static void TearDownTestSuite() { cupsd_.reset(); }

    void SetUp() override {
        ASSERT_NE(cupsd_, nullptr) << start_error_;
        log_ = log_capture();
    }

    void TearDown() override {
        // TearDown also runs after a failed SetUp, when there may be no scheduler to ask for its
        // log.
        if (HasFailure() && cupsd_)
            std::cerr << "--- scheduler log ---\n" << cupsd_->error_log() << "---\n";
        for (const auto &name : queues_)
            cupsd_->delete_queue(name);
    }

    void add_queue(const std::string &name, const std::string &uri, const char *description) {
        cupsd_->add_queue(name, uri);
        queues_.push_back(name);
        // Null leaves the description alone, while "" sets an empty one; the tests tell these two
        // cases apart.
        if (description != nullptr)
            cupsd_->set_description(name, description);
    }

    // The lookup and its boolean twin, which must agree.
    std::string lookup(const char *uri) {
        const std::string name = ctrl_.get_printer_name_from_device_uri(uri);
        // EXPECT is needed here because the ASSERT macros return without a value and so work only
        // in void functions.
        EXPECT_EQ(ctrl_.check_printer_driver_installed(uri), !name.empty());
        return name;
    }

    std::vector<std::string> traces() const { return log_.messages("trace"); }

    // One line per option of each destination the scheduler lists, up to and including last.
    static std::vector<std::string> trace_of_dests_up_to(const std::string &last) {
        cups_dest_t *dests = nullptr;
        // Asking the same scheduler gives the expected lines its own order and option values,
        // which the tests could not spell out in advance.
        const int num_dests = cupsGetDests(&dests);
        std::vector<std::string> lines;
        for (int i = 0; i < num_dests; ++i) {
            for (int j = 0; j < dests[i].num_options; ++j)
                lines.push_back(std::string("usb_io_ctrl::get_printer_name_from_device_uri：") +
                                "printer->name=" + dests[i].name +
                                ", option->name=" + dests[i].options[j].name +
                                ", option->value=" + dests[i].options[j].value);
            // Tested after the inner loop, so the options of last itself are included. If last is
            // not listed, the result covers all destinations.
            if (last == dests[i].name)
                break;
        }
        cupsFreeDests(num_dests, dests);
        return lines;
    }

    // The description exactly as the scheduler reports it.
    static std::string raw_description(const std::string &name) {
        cups_dest_t *dests = nullptr;
        const int num_dests = cupsGetDests(&dests);
        const cups_dest_t *dest = cupsGetDest(name.c_str(), nullptr, num_dests, dests);
        const char *info =
            dest ? cupsGetOption("printer-info", dest->num_options, dest->options) : nullptr;
        // The marker keeps a missing description apart from an empty one. The copy has to be made
        // before cupsFreeDests, which releases the text info points to.
        const std::string result = info ? info : "<absent>";
        cupsFreeDests(num_dests, dests);
        return result;
    }

    static std::unique_ptr<private_cupsd> cupsd_;
    static std::string start_error_;
    usb_io_ctrl ctrl_;
    std::vector<std::string> queues_;
    log_capture log_;
};

std::unique_ptr<private_cupsd> CupsLookupTest::cupsd_;
std::string CupsLookupTest::start_error_;

TEST_F(CupsLookupTest, NoQueuesGiveEmptyWithoutALine) {
    EXPECT_EQ(lookup(kUri.c_str()), "");
    EXPECT_TRUE(traces().empty());
}

TEST_F(CupsLookupTest, NoSchedulerGivesEmptyAtOnce) {
    add_queue("a_match", kUri, "Desk");
    // A matching queue exists, so an empty result comes from the unreachable socket and not from
    // an empty list. The setting outlasts the lookup, so the real path is put back before the last
    // one.
    cupsSetServer((cupsd_->socket_path() + ".absent").c_str());
    const auto start = std::chrono::steady_clock::now();
    const std::string name = lookup(kUri.c_str());
    const auto waited = std::chrono::steady_clock::now() - start;
    cupsSetServer(cupsd_->socket_path().c_str());

    EXPECT_EQ(name, "");
    // The time covers both calls made by lookup(), so they share the three seconds.
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_TRUE(traces().empty());
    EXPECT_EQ(lookup(kUri.c_str()), "Desk") << "the scheduler is reached again";
}

// The name prefixes fix the order, as destinations are listed by name: a_other does not match,
// b_first does, and c_second must leave no trace line.
TEST_F(CupsLookupTest, FirstOfTwoMatchingQueuesWinsAndLaterOnesAreNotWalked) {
    add_queue("a_other", "usb://Acme/LP100?serial=B2", "Other");
    add_queue("b_first", kUri, "First");
    add_queue("c_second", kUri, "Second");

    EXPECT_EQ(lookup(kUri.c_str()), "First");
    const auto expected = trace_of_dests_up_to("b_first");
    // Two empty lists would compare equal, so this makes sure there is something to compare.
    ASSERT_GT(expected.size(), 2u);
    // The lookup ran twice (once for each member); each run walks the same options.
    auto twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(traces(), twice);
}

TEST_F(CupsLookupTest, QueueWithoutDescriptionGivesTheQueueName) {
    add_queue("Label_Desk", kUri, nullptr);
    EXPECT_EQ(lookup(kUri.c_str()), "Label_Desk");
}

TEST_F(CupsLookupTest, SurroundingSpacesAndTabsAreTrimmed) {
    add_queue("a_match", kUri, " \t Label  Printer\t \t");
    // Shows that the scheduler kept the blanks, so the trimming seen next is the lookup's work.
    // The two inner spaces must survive it.
    ASSERT_EQ(raw_description("a_match"), " \t Label  Printer\t \t");
    EXPECT_EQ(lookup(kUri.c_str()), "Label  Printer");
}

TEST_F(CupsLookupTest, EmptyDescriptionEndsTheScan) {
    add_queue("a_empty", kUri, "");
    add_queue("b_named", kUri, "Named");
    // The description has to be present and empty, not "<absent>", for this to test the stop at
    // a_empty; a scan that went on would return "Named".
    ASSERT_EQ(raw_description("a_empty"), "");
    EXPECT_EQ(lookup(kUri.c_str()), "");
}

struct uri_case {
    const char *name;
    const char *device_uri;
    bool found;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// uri_case.
void PrintTo(const uri_case &c, std::ostream *os) {
    *os << c.name;
}

// This is a suite of its own, so the inherited set-up and tear-down run again and give it a
// separate scheduler.
class CupsUriMatchTest : public CupsLookupTest, public ::testing::WithParamInterface<uri_case> {};

TEST_P(CupsUriMatchTest, OnlyTheExactUriMatches) {
    add_queue("a_match", kUri, "Desk");
    EXPECT_EQ(lookup(GetParam().device_uri), GetParam().found ? "Desk" : "");
}

// The near misses differ from kUri in letter case or by one character at the end, so a comparison
// that ignores case or accepts a prefix in either direction would fail. The names become part of
// the test names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Uris, CupsUriMatchTest,
    ::testing::Values(uri_case{"Exact", "usb://Acme/LP100?serial=A1", true},
                      uri_case{"HostCase", "usb://acme/LP100?serial=A1", false},
                      uri_case{"SerialCase", "usb://Acme/LP100?serial=a1", false},
                      uri_case{"TrailingCharacter", "usb://Acme/LP100?serial=A1/", false},
                      uri_case{"OneCharacterShort", "usb://Acme/LP100?serial=A", false},
                      uri_case{"Null", nullptr, false}),
    [](const ::testing::TestParamInfo<uri_case> &info) { return info.param.name; });

} // namespace
