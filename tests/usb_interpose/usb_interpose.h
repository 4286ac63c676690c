#pragma once
// Test-only failures of libusb that the real library cannot be made to produce on demand.
// Load libzorv_usb_interpose.so with LD_PRELOAD (after umockdev's preload library; CTest sets
// LD_PRELOAD to it and umockdev-wrapper puts its own in front). Each call looks at the
// environment afresh and otherwise forwards to the real libusb.
//
//   ZORV_TEST_LIBUSB_INIT_ERROR=<code>  libusb_init returns <code> (e.g. -99, LIBUSB_ERROR_OTHER)
//   ZORV_TEST_NO_HOTPLUG=1              libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) gives 0
//   ZORV_TEST_FAIL_HOTPLUG_REGISTER=<events>
//       libusb_hotplug_register_callback returns LIBUSB_ERROR_NO_MEM for a registration whose
//       events are <events>: 1 the arrival one (the monitor's first), 2 the departure one
//       (its second).

#define ZORV_TEST_LIBUSB_INIT_ERROR "ZORV_TEST_LIBUSB_INIT_ERROR"
#define ZORV_TEST_NO_HOTPLUG "ZORV_TEST_NO_HOTPLUG"
#define ZORV_TEST_FAIL_HOTPLUG_REGISTER "ZORV_TEST_FAIL_HOTPLUG_REGISTER"
