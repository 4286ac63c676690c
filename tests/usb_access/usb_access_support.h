#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include "golden.h"
#include "log_capture.h"
#include "usb/usb_io_ctrl.h"
#include "usb_harness.h"

// A test bed with the devices the test adds, and the usb_io_ctrl made after them.
class usb_access_test : public ::testing::Test {
  protected:
    // Starts libusb (through the usb_io_ctrl) on the devices added so far.
    usb_io_ctrl &ctrl();
    // The libusb device of an emulated one, from the default context's list; null when absent.
    libusb_device *find(const std::shared_ptr<usb_harness::emulated_device> &device);
    // Fills the search record as the arrival handler does and runs the search.
    int search(libusb_device *device, user_device_s *record);
    // A printer record made from a successful search, as the arrival handler makes it.
    usb_printer_s printer_record(libusb_device *device);

    usb_harness::usb_test_bed bed;
    std::unique_ptr<usb_io_ctrl> ctrl_;
};
