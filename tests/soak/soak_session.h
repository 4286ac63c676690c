#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "e2e_world.h"
#include "proc_sample.h"
#include "soak_printer.h"

// Drives a started e2e_world through the steps of a soak run, one at a time, and tells when the
// service has finished each.
class soak_session {
  public:
    // `world` must have started its service.
    explicit soak_session(e2e_world &world);

    pid_t pid() const;
    // The service's figures now; empty when it has gone.
    std::optional<proc_sample> sample() const;

    // Plugs the printer in, its queue appearing `queue_delay` after its reset; runs `during`
    // once the service has reset it; waits until the installation thread has closed the
    // printer and ended; unplugs the printer and deletes its queue, so that every installation
    // meets the same CUPS. Returns the printer, for what it was asked; null when a step did not
    // happen in time or `during` returned false.
    std::shared_ptr<usb_harness::emulated_device>
    install(const soak_printer &printer, std::chrono::milliseconds queue_delay,
            const std::function<bool()> &during = nullptr);
    // Plugs in n devices that are no printers (a vendor device, a keyboard, a storage device in
    // turn), then unplugs them; false when the service did not see every arrival and departure
    // in time.
    bool cycle_non_printers(int n);
    // The thread count once no installation thread runs; -1 before the first installation.
    int idle_threads() const { return idle_threads_; }

  private:
    bool wait_for_thread_end();

    e2e_world &world_;
    int closes_ = 0;
    int non_printers_ = 0;
    int idle_threads_ = -1;
};
