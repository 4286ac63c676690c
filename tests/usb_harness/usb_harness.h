#pragma once
// Emulated USB devices for tests, on the real libusb.
//
// Run the test binary under umockdev-wrapper (CTest: `${UMOCKDEV_WRAPPER} $<TARGET_FILE:t>`).
//
//   usb_harness::usb_test_bed bed;                   // before libusb_init
//   auto spec = usb_harness::printer_spec(0x1234, 0x5678, "1-3.2");   // hub 1-3 added too
//   spec.strings[3] = "SN42";
//   auto printer = bed.add_device(spec);             // a hotplug arrival
//   printer->set_device_id(usb_harness::device_id_reply("MFG:Test;MDL:T1;"));
//   printer->set_kernel_driver(true);                // GETDRIVER says "usblp"
//   printer->set_claim_busy(2);                      // two EBUSY, then the claim succeeds
//   printer->on_reset([] { /* runs on the bed's hook thread */ });
//   ... code under test ...
//   EXPECT_EQ(printer->reset_count(), 1);
//   printer->control_log();  printer->interface_log();
//   printer->on_next_control(0xA1, 0, [&] { bed.remove_device(printer); });  // pulled mid-read
//   bed.remove_device(printer);                      // a hotplug departure
//
// Devices are data (device_spec: descriptors, strings, place in the tree). The bed serves
// their ioctls (USBDEVFS_*: capabilities, URBs with control requests, kernel driver queries,
// detach/attach, configuration, claim/release/set-interface, reset) on its own thread, also for
// a child process started afterwards (child_process): the child inherits UMOCKDEV_DIR and
// LD_PRELOAD. Behaviour setters and log queries are safe from any thread.
//
// Built-in control answers: GET_CONFIGURATION (0x80/8) gives the active configuration;
// GET_DESCRIPTOR (0x80/6) gives the device, configuration and string descriptors (index 0 the
// language list); everything else stalls unless the test sets an answer.

#include "child_process.h"
#include "emulated_device.h"
#include "file_text.h"
#include "usb_device_description.h"
#include "usb_test_bed.h"
