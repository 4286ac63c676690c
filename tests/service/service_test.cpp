// The service binary as a child process against emulated devices and a stand-in for the
// control process on the fixed socket path.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "fixed_paths_lock.h"
#include "usb_harness.h"
#include "usb_interpose.h"

using namespace usb_harness;
using namespace std::chrono_literals;

namespace {

const char *const kSocketPath = fixed_paths_lock::kSocketPath;
const char *const kLogDir = fixed_paths_lock::kLogDir;
const char *const kLogFile = "/tmp/zorv-prt-drv-service/zorv-prt-drv-service.log";

// Listens where the control process would, accepts one client and reads until it closes.
class control_stand_in {
  public:
    // Removes a leftover socket file first, since bind fails on an existing path. The socket
    // listens before the constructor returns, so a service started afterwards can connect even if
    // the thread has not reached accept4 yet.
    control_stand_in() {
        ::unlink(kSocketPath);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, kSocketPath);
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 4) != 0)
            ADD_FAILURE() << "stand-in cannot listen: " << std::strerror(errno);
        thread_ = std::thread([this] { serve(); });
    }
    // Joins before closing, so that the thread never polls a closed descriptor; it notices stop_
    // within about 50 ms.
    ~control_stand_in() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        ::unlink(kSocketPath);
    }
    // Both flags are set by the serving thread and read by the test's thread; once true they stay
    // true.
    std::atomic<bool> accepted{false};
    std::atomic<bool> saw_eof{false};

  private:
    // Also true when the peer has hung up, which is how serve() gets to the read that returns 0.
    bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 50) > 0;
    }
    void serve() {
        int client = -1;
        while (!stop_ && client < 0)
            if (readable(fd_))
                client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        accepted = true;
        char buf[256];
        while (!stop_) {
            if (!readable(client))
                continue;
            // End of file and a read error both count as the client having gone.
            if (::read(client, buf, sizeof buf) <= 0) {
                saw_eof = true;
                break;
            }
        }
        ::close(client);
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Other work trees run these tests too: hold the fixed paths for the whole case.
        lock.emplace();
        // Starts each case without a log, so that logged() and the first-line check see only what
        // this case's service wrote.
        std::filesystem::remove_all(kLogDir);
        stand_in = std::make_unique<control_stand_in>();
    }
    void TearDown() override {
        stand_in.reset();
        lock.reset();
    }
    bool logged(const std::string &text) {
        return read_text_file(kLogFile).find(text) != std::string::npos;
    }

    std::optional<fixed_paths_lock> lock;
    usb_test_bed bed;
    std::unique_ptr<control_stand_in> stand_in;
};

class ServiceRunTest : public ServiceTest,
                       public ::testing::WithParamInterface<std::vector<std::string>> {};

// Runs once without arguments and once with some, under the same expectations: arguments must
// change neither the start line nor the monitoring.
TEST_P(ServiceRunTest, LogsStartLineAndMonitorsAtOnce) {
    std::vector<std::string> argv = {ZORV_SERVICE_BINARY};
    argv.insert(argv.end(), GetParam().begin(), GetParam().end());
    const auto started = std::chrono::steady_clock::now();
    child_process service(argv);
    ASSERT_TRUE(wait_until([&] { return stand_in->accepted.load(); }, 5s));

    // The registration follows the connection without a log line of its own, so offer
    // devices until one is reported.
    bool seen = false;
    // Each round plugs in a new device under its own name, 1-2 to 1-9, and allows 500 ms for the
    // callback's log line. Eight rounds take about 4 s, which with the 5 s for the connection
    // stays under the 10 s limit checked below.
    for (int i = 0; i < 8 && !seen; ++i) {
        auto dev = bed.add_device(vendor_device_spec(0x1111, 0x0100, "1-" + std::to_string(i + 2)));
        seen = wait_until([&] { return logged("usb_io_ctrl::hotplug_callback"); }, 500ms);
    }
    EXPECT_TRUE(seen);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // A zero wait that yields no status means the service is still running.
    EXPECT_FALSE(service.wait_for(0ms)) << service.err();

    const std::vector<std::string> lines = read_lines(kLogFile);
    ASSERT_FALSE(lines.empty());
    const std::string start_line =
        "[info] main:gszLogFilePath=/tmp/zorv-prt-drv-service/zorv-prt-drv-service.log,"
        "Ver:1.2.1!";
    // The text before the "] " is left open; together with the next check, the line must end with
    // exactly this text.
    EXPECT_NE(lines[0].find("] " + start_line), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - start_line.size()), start_line);
    // The service is still monitoring at this point and would not end by itself.
    service.kill(SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ServiceRunTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--help", "-d", "x y"}),
                         [](const auto &info) { return info.param.empty() ? "None" : "Ignored"; });

// One way to make start-up fail: the environment setting that provokes it and the exit status
// expected for it.
struct start_failure {
    const char *name;
    std::string env;
    int status;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const start_failure &p, std::ostream *os) {
    *os << p.name;
}

class ServiceFailureTest : public ServiceTest,
                           public ::testing::WithParamInterface<start_failure> {};

TEST_P(ServiceFailureTest, ExitsWithStatusAfterClosingSocket) {
    child_process service({ZORV_SERVICE_BINARY}, {GetParam().env});
    // An empty result means the service was still running after 10 s, so the status may be read
    // only after the assertion.
    const std::optional<int> status = service.wait_for(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, GetParam().status) << service.err();
    EXPECT_TRUE(stand_in->accepted);
    EXPECT_TRUE(wait_until([&] { return stand_in->saw_eof.load(); }, 2s));
}

// Both registration failures expect 116 and missing hotplug support 117. The names become part of
// the test names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceFailureTest,
    ::testing::Values(start_failure{"ArrivalRegistration",
                                    std::string(ZORV_TEST_FAIL_HOTPLUG_REGISTER) + "=1", 116},
                      start_failure{"DepartureRegistration",
                                    std::string(ZORV_TEST_FAIL_HOTPLUG_REGISTER) + "=2", 116},
                      start_failure{"NoHotplug", std::string(ZORV_TEST_NO_HOTPLUG) + "=1", 117}),
    [](const auto &info) { return info.param.name; });

} // namespace
