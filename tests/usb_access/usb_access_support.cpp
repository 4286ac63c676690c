/*
 * Turns emulated devices into libusb devices and printer records for the tests. The helpers go
 * through ctrl(), which creates a test's one usb_io_ctrl on first use, so devices must be added to
 * bed before the first helper is called. printer_record() takes its positions from search(), which
 * sets the wanted class and transfer type and leaves the matching to the usb_io_ctrl.
 */
#include "usb_access_support.h"

#include <cstring>

usb_io_ctrl &usb_access_test::ctrl() {
    log_capture::file();
    if (!ctrl_)
        ctrl_ = std::make_unique<usb_io_ctrl>();
    return *ctrl_;
}

libusb_device *usb_access_test::find(const std::shared_ptr<usb_harness::emulated_device> &device) {
    ctrl();
    libusb_device **list = nullptr;
    // On failure n is negative, so the loop and the freeing are skipped and the result is null.
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    libusb_device *found = nullptr;
    for (ssize_t i = 0; i < n; ++i)
        if (libusb_get_bus_number(list[i]) == device->busnum() &&
            libusb_get_device_address(list[i]) == device->devnum())
            found = list[i];
    // The context keeps its own reference while the device is attached.
    if (n >= 0)
        libusb_free_device_list(list, 1);
    return found;
}

int usb_access_test::search(libusb_device *device, user_device_s *record) {
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(device, &desc) != 0)
        return -1;
    memset(record, 0, sizeof(*record));
    record->vendor_id = desc.idVendor;
    record->product_id = desc.idProduct;
    record->interface_class = 7;
    record->interface_subclass = 1;
    record->transfer_type = LIBUSB_TRANSFER_TYPE_BULK;
    record->device = device;
    return ctrl().get_device_endpoint(&desc, record);
}

usb_printer_s usb_access_test::printer_record(libusb_device *device) {
    user_device_s record;
    usb_printer_s printer;
    // Zeroing leaves the handle null, so the record starts out closed.
    memset(&printer, 0, sizeof(printer));
    EXPECT_EQ(search(device, &record), 0);
    printer.device = device;
    printer.config_index = record.config_index;
    printer.interface_index = record.interface_index;
    printer.protocol = record.protocol;
    return printer;
}
