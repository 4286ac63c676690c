#pragma once

#include <cstdint>

#include <libusb-1.0/libusb.h>

#include "usb/user_device_s.h"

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

// The closed printer that a successful search found, always in alternate setting index 0.
inline void prepare_printer_record(usb_printer_s *printer, const user_device_s &search,
                                   uint32_t location) {
    *printer = usb_printer_s{};
    printer->device = search.device;
    printer->config_index = search.config_index;
    printer->interface_index = search.interface_index;
    printer->protocol = search.protocol;
    printer->location = location;
}
