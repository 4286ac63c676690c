#pragma once

#include <cstdint>

#include <libusb-1.0/libusb.h>

// The printer being worked on, from the arrival (or the reset scan) until it is closed.
struct usb_printer_s {
    libusb_device *device;
    int config_index;
    int interface_index;  // position in the configuration, not bInterfaceNumber
    int altsetting_index; // always 0 as the arrival handler fills it
    int protocol;
    int usblp_attached;           // a kernel driver was detached and must be re-attached at close
    uint32_t location;            // the device's location_id
    libusb_device_handle *handle; // null while closed
};
