#pragma once

#include <string>

#include "e2e_world.h"
#include "usb_harness.h"

// One emulated supported printer of a soak run, with what the service should make of it.
struct soak_printer {
    usb_harness::device_spec spec;
    std::string device_id;
    std::string model;
    std::string device_uri;
    queue_spec queue; // the queue the system sets up after the reset

    // The "drvInstall" command for this printer's queue.
    std::string command() const;

    // The i-th printer to install (0 <= i < kInstallable): a model, serial number and queue
    // description of its own, on bus 1 (ports reused once a printer is unplugged).
    static soak_printer installable(int i);
    static constexpr int kInstallable = 20;
    // The i-th printer plugged in while another one is handled (0 <= i < 15), on bus 7.
    static soak_printer latecomer(int i);
};
