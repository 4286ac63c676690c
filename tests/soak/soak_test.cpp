// The real service (loopback build) through a bounded storm in the emulated world: hundreds of
// devices that are no printers coming and going, twenty printers installed one after another,
// printers plugged in while another is handled, and a control process that goes away halfway.
// Afterwards the service must still run, have installed each printer once, have logged nothing
// unexpected, and be back to its threads, descriptors and memory after the first installation.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixed_paths_lock.h"
#include "golden.h"
#include "soak_session.h"

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int kNonPrinterBatch = 10; // twenty batches: 200 arrivals and 200 departures
constexpr int kControlGoneBefore = 10;
// Every other printer after the first gets a latecomer: ten in all, each a 10 s wait.
constexpr int kLatecomers = 10;
// What the run may take once it holds the shared lock; CTest's TIMEOUT adds room for the lock.
constexpr auto kBudget = 225s;
// Heap pages the allocator keeps after a burst of work; a leak of a few kilobytes per
// installation, arrival or lookup would pass this within the run.
constexpr long kRssToleranceKib = 1024;
// The two of start-up, and from the first report on the HTTP library's pool of one and its
// resolver; the library's default pool would add 40.
constexpr int kThreadsAfterFirstInstallation = 4;

const std::string kThread = "usb_io_ctrl::driver_install_thread";
const std::string kWaiting =
    "usb_io_ctrl::handle_hotplug_device_arrived:Waiting for driver install thread to exit...";
const std::string kWaitTimeout =
    "usb_io_ctrl::handle_hotplug_device_arrived: Wait driver install donne timeout fail";
const std::string kSendFailed = "send to server failed! LastError=Broken pipe";

bool has_latecomer(int printer) {
    return printer % 2 == 1 && printer / 2 < kLatecomers;
}

// Every process this program started (the service, the private cupsd, an lpadmin): those
// whose parent it is.
std::vector<pid_t> own_children() {
    std::vector<pid_t> out;
    const std::string own = std::to_string(::getpid());
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0) {
                if (line.substr(line.find_first_not_of(" \t", 5)) == own)
                    out.push_back(std::stoi(name));
                break;
            }
    }
    return out;
}

// Ends the whole test program, and what it started, when the run outlasts its budget, so a
// hang never leaves a service holding the fixed paths, nor anything of ours at them.
class watchdog {
  public:
    explicit watchdog(std::chrono::seconds budget)
        : deadline_(clock_type::now() + budget), thread_([this] { run(); }) {}
    ~watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (cv_.wait_until(lock, deadline_, [this] { return done_; }))
            return;
        std::fprintf(stderr, "soak: over its time budget; the service is killed\n");
        const std::vector<service_log::line> lines = service_log::lines();
        for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
            std::fprintf(stderr, "%s\n", lines[i].text.c_str());
        for (pid_t child : own_children())
            ::kill(child, SIGKILL);
        fixed_paths_lock::remove_ours(); // the lock's holder never gets to do it
        std::_Exit(1);
    }

    const clock_type::time_point deadline_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

class Soak : public ::testing::Test {
  protected:
    void TearDown() override {
        if (HasFailure() && world) {
            std::cerr << "--- service log, last 200 lines ---\n";
            const std::vector<service_log::line> lines = service_log::lines();
            for (size_t i = lines.size() > 200 ? lines.size() - 200 : 0; i < lines.size(); ++i)
                std::cerr << lines[i].text << "\n";
            if (world->service())
                std::cerr << "--- service stderr ---\n" << world->service()->err();
        }
        world.reset(); // ends the service
        guard.reset();
    }

    std::unique_ptr<e2e_world> world;
    // Made once the world holds the shared lock, so that waiting for the lock is not counted.
    std::unique_ptr<watchdog> guard;
};

// Plugs in a printer while the current installation holds the slot: it waits 10 s and is
// dropped.
bool latecomer_dropped(e2e_world &world, int n,
                       std::vector<std::shared_ptr<usb_harness::emulated_device>> &out) {
    const soak_printer late = soak_printer::latecomer(n);
    out.push_back(world.plug_printer(late.spec, late.device_id, late.queue));
    if (!service_log::wait_for(kWaiting, 5s, n + 1))
        return false;
    const auto waiting = clock_type::now();
    if (!service_log::wait_for(kWaitTimeout, 15s, n + 1))
        return false;
    const auto waited = clock_type::now() - waiting;
    EXPECT_GE(waited, 9500ms) << "latecomer " << n;
    EXPECT_LT(waited, 12s) << "latecomer " << n;
    return true;
}

TEST_F(Soak, StormLeavesTheServiceRunningAndBackToItsFootprint) {
    world = std::make_unique<e2e_world>();
    const auto started = clock_type::now();
    guard = std::make_unique<watchdog>(kBudget);
    ASSERT_TRUE(world->start_service());
    soak_session session(*world);
    const int probes = service_log::count("usb_io_ctrl::hotplug_callback");

    std::vector<std::shared_ptr<usb_harness::emulated_device>> installed, late;
    installed.push_back(session.install(soak_printer::installable(0), 300ms));
    ASSERT_TRUE(installed.back()) << "the first installation";
    const std::optional<proc_sample> baseline = session.sample();
    ASSERT_TRUE(baseline);
    std::cerr << "after the first installation: " << baseline->describe() << "\n";
    EXPECT_EQ(baseline->threads, kThreadsAfterFirstInstallation);

    std::string received_before_gone;
    for (int i = 1; i < soak_printer::kInstallable; ++i) {
        ASSERT_TRUE(session.cycle_non_printers(kNonPrinterBatch)) << "before printer " << i;
        if (i == kControlGoneBefore) {
            received_before_gone = world->control()->received();
            EXPECT_EQ(world->control()->connections(), 1);
            world->stop_control();
        }
        std::function<bool()> during;
        if (has_latecomer(i))
            during = [&] { return latecomer_dropped(*world, static_cast<int>(late.size()), late); };
        // A later queue keeps the printer open while the latecomer arrives.
        installed.push_back(
            session.install(soak_printer::installable(i), during ? 2s : 300ms, during));
        ASSERT_TRUE(installed.back()) << "printer " << i;
        if (!late.empty() && has_latecomer(i))
            world->bed().remove_device(late.back());
    }
    ASSERT_TRUE(session.cycle_non_printers(kNonPrinterBatch)) << "after the last printer";

    // Back at rest: the installation threads have ended, the departures are handled.
    ASSERT_TRUE(service_log::wait_for("usb_io_ctrl::handle_hotplug_device_left", 10s,
                                      200 + soak_printer::kInstallable + kLatecomers));
    std::optional<proc_sample> after;
    for (auto until = clock_type::now() + 5s; clock_type::now() < until;
         std::this_thread::sleep_for(100ms)) {
        after = session.sample();
        if (!after || after->threads <= baseline->threads)
            break;
    }
    ASSERT_TRUE(after) << "the service has gone";
    std::cerr << "after the storm: " << after->describe() << "\n";
    EXPECT_EQ(after->threads, baseline->threads);
    EXPECT_EQ(after->descriptors, baseline->descriptors);
    EXPECT_LE(after->rss_kib, baseline->rss_kib + kRssToleranceKib);

    // Still running, and its USB monitor still answers.
    EXPECT_FALSE(world->service()->wait_for(0ms));
    const int callbacks = service_log::count("usb_io_ctrl::hotplug_callback");
    world->bed().add_device(usb_harness::vendor_device_spec(0x1111, 0x2222, "2-15"));
    EXPECT_TRUE(service_log::wait_for("usb_io_ctrl::hotplug_callback", 5s, callbacks + 1));
    EXPECT_EQ(callbacks - probes, 2 * (200 + soak_printer::kInstallable + kLatecomers));

    // Each installable printer once: one reset, one record, one command with its description,
    // sent while the control process listened and failing after it had gone.
    const auto requests = world->stats().requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(soak_printer::kInstallable));
    std::string sent;
    const std::vector<service_log::line> lines = service_log::lines();
    for (int i = 0; i < soak_printer::kInstallable; ++i) {
        const soak_printer p = soak_printer::installable(i);
        EXPECT_EQ(installed[i]->reset_count(), 1) << p.model;
        EXPECT_NE(requests[i].body.find("\"model\":\"" + p.model + "\""), std::string::npos)
            << requests[i].body;
        EXPECT_EQ(service_log::count(kThread + ":device_uri=" + p.device_uri), 1) << p.model;
        const std::string command_line = kThread + ":cmdModel=" + p.command();
        EXPECT_EQ(service_log::count(command_line), 1) << p.model;
        if (i < kControlGoneBefore) {
            sent += p.command();
            continue;
        }
        for (size_t n = 1; n < lines.size(); ++n) {
            if (lines[n].message == command_line) {
                EXPECT_EQ(lines[n - 1].message, kSendFailed) << p.model;
            }
        }
    }
    EXPECT_TRUE(golden_equal(received_before_gone, sent));

    // Each latecomer waited, was dropped and was never opened.
    EXPECT_EQ(late.size(), static_cast<size_t>(kLatecomers));
    for (const auto &d : late) {
        EXPECT_EQ(d->reset_count(), 0);
        EXPECT_TRUE(d->control_log().empty());
    }
    EXPECT_EQ(service_log::count(kWaiting), kLatecomers);
    EXPECT_EQ(service_log::count(kWaitTimeout), kLatecomers);

    // Nothing unexpected in the log: every line whole, no warnings, and as errors only the
    // commands sent after the control process had gone; one file, never rotated.
    int send_failures = 0;
    for (const service_log::line &l : lines) {
        EXPECT_TRUE(l.level == "trace" || l.level == "info" || l.level == "error") << l.text;
        if (l.level == "error") {
            EXPECT_EQ(l.message, kSendFailed) << l.text;
            ++send_failures;
        }
    }
    EXPECT_EQ(send_failures, soak_printer::kInstallable - kControlGoneBefore);
    EXPECT_EQ(service_log::count(kThread + ":printer driver uninstall"),
              soak_printer::kInstallable);
    EXPECT_EQ(service_log::count(kThread + ":sendInstallInfo,bRet=true"),
              soak_printer::kInstallable);
    EXPECT_TRUE(
        service_log::starting_with("usb_io_ctrl::get_printer_name_from_device_uri failed").empty());
    EXPECT_FALSE(
        std::filesystem::exists(std::string(service_log::kDir) + "/zorv-prt-drv-service.1.log"));

    EXPECT_LT(clock_type::now() - started, kBudget);
}

} // namespace
