// The whole job on one emulated printer, without hardware: the real service (loopback build)
// runs against an emulated USB bus, a private cupsd, a control-process stand-in and a
// statistics stand-in. Its log lines and what the control process receives are printed as
// they come. Run under umockdev-wrapper (`make run` does).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "e2e_world.h"

using namespace std::chrono_literals;

namespace {

const char *const kDeviceId = "MFG:Zorv;CMD:ZPL;MDL:ZL-420;CLS:PRINTER;";
// The URI carries the maker and model of kDeviceId and the serial given to printer_spec in
// run_demo. Change one of them and the others have to follow, or the queue no longer belongs to
// the plugged printer.
const queue_spec kQueue = {"ZL-420-Demo", "usb://Zorv/ZL-420?serial=DEMO0001",
                           "Zorv ZL-420 (demo)"};

// Prints the service's log lines as they are written, until stopped.
class log_follower {
  public:
    log_follower() : thread_([this] { run(); }) {}
    // Sets the flag and joins, so run() never outlives the members it uses; the wait is normally
    // one 50 ms sleep plus a last pass.
    ~log_follower() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        size_t printed = 0;
        for (bool last = false; !last;) {
            // The flag is read before the log, so lines written before the stop was requested
            // still get printed in one last pass.
            last = stop_;
            const std::vector<service_log::line> lines = service_log::lines();
            // Every pass rereads the whole log and prints only the new tail: with 5 lines printed
            // and 8 present, indexes 5 to 7 come out.
            for (; printed < lines.size(); ++printed)
                std::printf("  log | %s\n", lines[printed].text.c_str());
            std::fflush(stdout);
            if (!last)
                std::this_thread::sleep_for(50ms);
        }
    }
    std::atomic<bool> stop_{false};
    // Declared after stop_, because members are built in this order and the thread reads stop_ as
    // soon as it starts.
    std::thread thread_;
};

int run_demo() {
    std::printf("== Setting up: private cupsd, control-process stand-in on %s,\n"
                "   statistics stand-in on 127.0.0.1:%d, emulated USB bus\n",
                control_stand_in::kPath, ZORV_E2E_STATS_PORT);
    std::fflush(stdout);
    e2e_world world;
    // Built after the world, which clears the log folder first, and destroyed before it on every
    // return path. What the service logs during its shutdown is therefore not printed.
    log_follower follower;

    std::printf("== Starting the service (zorv-prt-drv-service, loopback build); a non-printer\n"
                "   on bus 2 shows when its USB monitor is up\n");
    std::fflush(stdout);
    if (!world.start_service()) {
        std::fprintf(stderr, "the service's USB monitor did not come up\n");
        return 1;
    }
    std::printf("== Plugging in a ZL-420 without a CUPS queue; the system makes the queue "
                "\"%s\" after the reset\n",
                kQueue.name.c_str());
    std::fflush(stdout);
    auto printer = world.plug_printer(usb_harness::printer_spec(0x5a0e, 0x010f, "1-3", "DEMO0001"),
                                      kDeviceId, kQueue);

    // Ends at the first bytes received or after 40 s; a timeout is not reported here but through
    // the empty command in the return value.
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (world.control()->received().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    const bool closed = service_log::wait_for("usb_io_ctrl::close_device", 5s);
    // The follower looks every 50 ms, so this pause leaves it room for the last log lines before
    // the summary.
    std::this_thread::sleep_for(200ms);

    const std::string command = world.control()->received();
    const auto requests = world.stats().requests();
    std::printf("== The control process received %zu bytes: %s\n", command.size(), command.c_str());
    for (const auto &r : requests)
        std::printf("== The statistics endpoint received: %s\n   %s\n",
                    r.head.substr(0, r.head.find("\r\n")).c_str(), r.body.c_str());
    std::printf("== The printer was reset %d time(s). Stopping the service.\n",
                printer->reset_count());
    std::fflush(stdout);
    // Success takes a received command, the close line within its 5 s and exactly one statistics
    // request; none or two give 1. The reset count is only printed.
    return !command.empty() && closed && requests.size() == 1 ? 0 : 1;
}

} // namespace

int main() {
    try {
        return run_demo();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "demo failed: %s\n", e.what());
        return 1;
    }
}
