#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control_stand_in.h"
#include "fixed_paths_lock.h"
#include "private_cupsd.h"
#include "service_log.h"
#include "stats_stand_in.h"
#include "usb_harness.h"

// A CUPS queue as the system sets it up for a printer: name, device URI and description.
struct queue_spec {
    std::string name;
    std::string device_uri;
    std::string description;
};

// Everything around the service for one end-to-end run: the fixed paths held and cleared (a
// fresh log folder), a private cupsd that CUPS_SERVER names, the statistics endpoint and, unless
// told otherwise, the control process stand-ins, the emulated USB bus, and the real service
// (its loopback build) as a child process. The program must run under umockdev-wrapper.
class e2e_world {
  public:
    explicit e2e_world(bool control_listening = true, int stats_status = 200);
    // Ends the service by a signal (it has no other way to stop) before the world goes:
    // SIGTERM, and SIGKILL when it is still there 10 s later.
    ~e2e_world();
    e2e_world(const e2e_world &) = delete;
    e2e_world &operator=(const e2e_world &) = delete;

    // Starts the service (behind the words of ZORV_E2E_SERVICE_WRAPPER, when set: a memory
    // checker, say) and returns once its USB monitor reports arrivals, offering throwaway
    // non-printers on bus 2 until one is seen; false when that does not happen in time.
    bool start_service();

    // Plugs in a printer that answers GET_DEVICE_ID with `device_id`. With `queue_after_reset`,
    // the system's part is played: `delay` after the printer's first reset, its queue appears,
    // as it would once the platform has enumerated the printer again. `prepare` may set more
    // behaviour before the arrival.
    std::shared_ptr<usb_harness::emulated_device>
    plug_printer(const usb_harness::device_spec &spec, const std::string &device_id,
                 const std::optional<queue_spec> &queue_after_reset = std::nullopt,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(300),
                 const std::function<void(usb_harness::emulated_device &)> &prepare = nullptr);

    // Creates a raw queue now (lpadmin -p NAME -v URI -D DESCRIPTION -E); false on failure.
    static bool add_queue(const queue_spec &queue);
    // Deletes a queue now (lpadmin -x NAME); false on failure.
    static bool remove_queue(const std::string &name);

    stats_stand_in &stats() { return stats_; }
    // Null when the world was made without a listening control process, or after stop_control.
    control_stand_in *control() { return control_.get(); }
    // The control process goes away: its stand-in closes every connection and its socket.
    void stop_control() { control_.reset(); }
    usb_harness::usb_test_bed &bed() { return bed_; }
    // Null before start_service.
    usb_harness::child_process *service() { return service_.get(); }

  private:
    struct fresh_paths {
        fresh_paths();
    };

    fixed_paths_lock lock_;
    fresh_paths fresh_;
    private_cupsd cupsd_;
    stats_stand_in stats_;
    std::unique_ptr<control_stand_in> control_;
    usb_harness::usb_test_bed bed_;
    std::unique_ptr<usb_harness::child_process> service_;
    int next_probe_port_ = 1;
};
