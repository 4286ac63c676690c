#pragma once

#include <cstdint>

#include <libusb-1.0/libusb.h>

// The printer-interface search: what to match, then where the match lies.
struct user_device_s {
    uint16_t vendor_id;
    uint16_t product_id;
    uint8_t interface_class;    // 7: printer
    uint8_t interface_subclass; // 1
    uint8_t transfer_type;      // 2: bulk
    libusb_device *device;
    int config_index;
    int interface_index;
    int altsetting_index;
    uint8_t read_endp;  // bulk IN endpoint address
    uint8_t write_endp; // bulk OUT endpoint address
    uint8_t interface_number;
    int protocol;
};

// A search record for the printer interface of this device: all zero but what to match.
inline void prepare_printer_search(user_device_s *search, const libusb_device_descriptor &desc,
                                   libusb_device *device) {
    *search = user_device_s{};
    search->vendor_id = desc.idVendor;
    search->product_id = desc.idProduct;
    search->interface_class = LIBUSB_CLASS_PRINTER;
    search->interface_subclass = 1;
    search->transfer_type = LIBUSB_TRANSFER_TYPE_BULK;
    search->device = device;
}
