// The USB monitor in this process against emulated devices: hotplug dispatch, repeated starts
// and the start-up failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "log_capture.h"
#include "usb/usb_io_ctrl.h"
#include "usb_harness.h"
#include "usb_interpose.h"

using namespace usb_harness;
using namespace std::chrono_literals;

namespace {

// The logger is process-wide, so all cases share one private log file and each reads only
// what was written after it began.
class MonitorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { log_capture::file(); }

    // "[level] message" of each line logged by this case.
    std::vector<std::string> new_lines() const {
        // An entry without a level is given as its bare message, with no brackets.
        std::vector<std::string> out;
        for (const log_line &l : log_.lines())
            out.push_back(l.level.empty() ? l.message : "[" + l.level + "] " + l.message);
        return out;
    }
    // Matches whole lines and reads the log again on each call, so it can be polled while the
    // monitor is running.
    bool logged(const std::string &line) const {
        auto lines = new_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Runs the monitor loop on a thread of its own until stop().
    void start(usb_io_ctrl &monitor) {
        // The thread holds a reference to the monitor, so each test that calls start() must call
        // stop() before its monitor goes out of scope.
        loop = std::thread([&] { loop_result = monitor.start_usb_monitor_service(); });
        // The service call blocks its thread, so the cleared flag is the sign that it has begun.
        ASSERT_TRUE(wait_until([&] { return !monitor.monitor_stopped; }, 5s));
        // The registrations follow the flag at once; give them a moment.
        std::this_thread::sleep_for(200ms);
    }
    int stop(usb_io_ctrl &monitor) {
        // The order matters: the stop request comes first, then the interrupt wakes a loop waiting
        // for events on the default context, which nullptr stands for. The result is read only
        // after the join, when the thread has stored it.
        monitor.stop_usb_monitor_service();
        libusb_interrupt_event_handler(nullptr);
        loop.join();
        return loop_result;
    }

    log_capture log_;
    usb_test_bed bed; // before libusb is initialised
    std::thread loop;
    // Starts at 1 so that a result never stored cannot pass for the 0 of a normal stop.
    std::atomic<int> loop_result{1};
};

// These must equal the logged lines exactly, level included, because logged() and the filter below
// compare whole strings.
const std::string kCallback = "[info] usb_io_ctrl::hotplug_callback";
const std::string kArrived = "[trace] usb_io_ctrl::handle_hotplug_device_arrived";
const std::string kLeft = "[trace] usb_io_ctrl::handle_hotplug_device_left";

TEST_F(MonitorTest, ArrivalsAndDeparturesAreDispatchedAfterTheirCallbackLine) {
    bed.add_device(vendor_device_spec(0x1111, 0x0001, "1-4")); // present before registration
    usb_io_ctrl monitor;
    start(monitor);

    auto dev = bed.add_device(vendor_device_spec(0x1111, 0x0002, "1-5"));
    // The arrival must be logged before the device is removed, or the order checked at the end
    // would not be fixed.
    EXPECT_TRUE(wait_until([&] { return logged(kArrived); }, 5s));
    bed.remove_device(dev);
    EXPECT_TRUE(wait_until([&] { return logged(kLeft); }, 5s));
    EXPECT_EQ(stop(monitor), 0);

    // Keeps only the three dispatch lines, in log order, so other output of the monitor does not
    // affect the comparison. Each event must give its callback line first and its handler line
    // second.
    std::vector<std::string> dispatch;
    for (const std::string &l : new_lines())
        if (l == kCallback || l == kArrived || l == kLeft)
            dispatch.push_back(l);
    // Nothing for the device that was there before.
    EXPECT_EQ(dispatch, (std::vector<std::string>{kCallback, kArrived, kCallback, kLeft}));
}

TEST_F(MonitorTest, SecondStartWhileRunningIsRefused) {
    usb_io_ctrl monitor;
    start(monitor);
    // Called on the test's own thread: a refused start has to return at once, as one that ran the
    // loop would block here. The first monitor must still stop with 0 afterwards.
    EXPECT_EQ(monitor.start_usb_monitor_service(), -5002);
    EXPECT_EQ(stop(monitor), 0);
}

TEST_F(MonitorTest, SecondStartAfterFailedStartIsRefused) {
    setenv(ZORV_TEST_NO_HOTPLUG, "1", 1);
    usb_io_ctrl monitor;
    EXPECT_EQ(monitor.start_usb_monitor_service(), -5003);
    // The cause of the first failure is taken away, so -5002 can only come from the monitor having
    // been started before, not from missing hotplug support.
    unsetenv(ZORV_TEST_NO_HOTPLUG);
    EXPECT_EQ(monitor.start_usb_monitor_service(), -5002);
}

// One row of the table below: the variable to set, and the exact result, stderr text and log line
// it must lead to.
struct start_failure {
    const char *name;
    const char *variable;
    const char *value;
    int result;
    std::string stderr_text;
    std::string line; // the only line logged
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const start_failure &p, std::ostream *os) {
    *os << p.name;
}

class MonitorStartFailureTest : public MonitorTest,
                                public ::testing::WithParamInterface<start_failure> {};

TEST_P(MonitorStartFailureTest, ReturnsItsCodeWithItsMessages) {
    const start_failure &p = GetParam();
    // Set before the monitor exists, so the failure is in force for its construction as well as
    // its start.
    setenv(p.variable, p.value, 1);
    testing::internal::CaptureStderr();
    int result;
    {
        // The inner scope destroys the monitor before stderr and the log are read, so anything its
        // destructor writes is checked too.
        usb_io_ctrl monitor;
        result = monitor.start_usb_monitor_service();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Cleared before the checks, since the variable belongs to the whole process and would
    // otherwise reach later cases.
    unsetenv(p.variable);
    EXPECT_EQ(result, p.result);
    EXPECT_EQ(err, p.stderr_text);
    // Compares the whole list, so an additional line fails the case just as a missing one does.
    EXPECT_EQ(new_lines(), std::vector<std::string>{p.line});
}

// The values 1 and 2 are event masks that fail the arrival or the departure registration. Both
// give -5004, but only the arrival case expects text on stderr. For "-99" the log names the libusb
// error while the result is the monitor's own -5017. The last argument turns each row's name into
// the test name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorStartFailureTest,
    ::testing::Values(
        start_failure{"ArrivalRegistration", ZORV_TEST_FAIL_HOTPLUG_REGISTER, "1", -5004,
                      "Error registering callback 0\n",
                      "[error] usb_io_ctrl::start_usb_monitor_service:Error registering "
                      "callback 0"},
        start_failure{"DepartureRegistration", ZORV_TEST_FAIL_HOTPLUG_REGISTER, "2", -5004, "",
                      "[error] usb_io_ctrl::start_usb_monitor_service:Error registering "
                      "callback 1"},
        start_failure{"NoHotplug", ZORV_TEST_NO_HOTPLUG, "1", -5003, "",
                      "[error] usb_io_ctrl::start_usb_monitor_service:Hotplug capabilities are "
                      "not supported on this platform"},
        start_failure{"LibusbInit", ZORV_TEST_LIBUSB_INIT_ERROR, "-99", -5017, "",
                      "[error] usb_io_ctrl::start_usb_monitor_service:failed to initialise "
                      "libusb:LIBUSB_ERROR_OTHER"}),
    [](const ::testing::TestParamInfo<start_failure> &info) { return info.param.name; });

} // namespace
