#include "e2e_world.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

extern char **environ;

using namespace std::chrono_literals;

e2e_world::fresh_paths::fresh_paths() {
    // With an error code, a missing folder does not throw. This runs after lock_ is taken and
    // before control_ binds; later, the unlink would remove the live socket file.
    std::error_code ignored;
    std::filesystem::remove_all(service_log::kDir, ignored);
    ::unlink(control_stand_in::kPath);
}

e2e_world::e2e_world(bool control_listening, int stats_status)
    : stats_(ZORV_E2E_STATS_PORT, stats_status) {
    if (control_listening)
        control_ = std::make_unique<control_stand_in>();
}

e2e_world::~e2e_world() {
    if (service_) {
        service_->kill(SIGTERM);
        // An empty result means the service is still running after 10 s; SIGKILL cannot be caught,
        // and the second wait collects the child.
        if (!service_->wait_for(10s)) {
            service_->kill(SIGKILL);
            service_->wait_for(10s);
        }
    }
}

bool e2e_world::start_service() {
    std::vector<std::string> argv;
    if (const char *wrapper = std::getenv("ZORV_E2E_SERVICE_WRAPPER")) {
        // Splits on whitespace only, without quoting: "checker --quiet" becomes two arguments
        // ahead of the binary.
        std::istringstream words(wrapper);
        for (std::string w; words >> w;)
            argv.push_back(w);
    }
    argv.push_back(ZORV_E2E_SERVICE_BINARY);
    service_ = std::make_unique<usb_harness::child_process>(argv);
    // The monitor starts only after the control socket was connected or given up (20 s).
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    // Either line ends the wait, since the service goes on without a control process. A service
    // that has exited fails at once instead of using up the 40 s.
    while (service_log::count("Connected to server!") == 0 &&
           service_log::starting_with("CreateFile:failed!").empty()) {
        if (std::chrono::steady_clock::now() >= deadline || service_->wait_for(0ms))
            return false;
        std::this_thread::sleep_for(20ms);
    }
    // The hotplug registration has no log line of its own.
    for (int tries = 0; tries < 20; ++tries) {
        // Counted before plugging in, so an arrival logged earlier cannot satisfy the wait: with 2
        // seen, a third is needed. Each try uses a new port (2-1, 2-2, ...), and 20 tries of 500
        // ms give up after about 10 s.
        const int seen = service_log::count("usb_io_ctrl::hotplug_callback");
        bed_.add_device(usb_harness::vendor_device_spec(0x1111, 0x2222,
                                                        "2-" + std::to_string(next_probe_port_++)));
        if (service_log::wait_for("usb_io_ctrl::hotplug_callback", 500ms, seen + 1))
            return true;
    }
    return false;
}

std::shared_ptr<usb_harness::emulated_device>
e2e_world::plug_printer(const usb_harness::device_spec &spec, const std::string &device_id,
                        const std::optional<queue_spec> &queue_after_reset,
                        std::chrono::milliseconds delay,
                        const std::function<void(usb_harness::emulated_device &)> &prepare) {
    return bed_.add_device(spec, [&](usb_harness::emulated_device &printer) {
        printer.set_device_id(usb_harness::device_id_reply(device_id));
        if (queue_after_reset) {
            auto made = std::make_shared<std::atomic<bool>>(false);
            // The handler runs after this call has returned, so it owns copies of the queue and
            // the delay. The flag is shared because an atomic cannot be copied along with the
            // handler.
            printer.on_reset([queue = *queue_after_reset, delay, made] {
                // exchange() returns the old value: false on the first reset, which goes on, and
                // true on later ones, which leave the queue alone.
                if (made->exchange(true))
                    return;
                std::this_thread::sleep_for(delay);
                add_queue(queue);
            });
        }
        if (prepare)
            prepare(printer);
    });
}

namespace {

// Runs lpadmin with `args` and waits for it; true when it exits with 0.
bool run_lpadmin(std::vector<std::string> args) {
    args.insert(args.begin(), ZORV_E2E_LPADMIN_PROGRAM);
    std::vector<char *> argv;
    // These pointers refer into args, which must not change until the spawn; the null pointer ends
    // the list.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // CUPS_SERVER, set by the private scheduler, travels in the environment.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An lpadmin ended by a signal counts as failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool e2e_world::add_queue(const queue_spec &queue) {
    // -E has to follow -p to enable the queue and accept jobs; placed before it, lpadmin takes it
    // as a request for encryption.
    return run_lpadmin({"-p", queue.name, "-v", queue.device_uri, "-D", queue.description, "-E"});
}

bool e2e_world::remove_queue(const std::string &name) {
    return run_lpadmin({"-x", name});
}
