/*
 * Resets the attached printers whose model is supported. Each device on libusb's list goes through
 * the same search and record preparation as a newly arrived one, then is opened, asked for its
 * device ID, reset if the model fits, and closed. Devices that are no printers or cannot be opened
 * are passed over.
 */
#include "usb/usb_io_ctrl.h"

#include "common/ZorvLogger.h"
#include "cups_support/device_model.h"
#include "cups_support/supported_model_table.h"
#include "usb/location_id.h"

namespace {

constexpr size_t kDeviceIdSize = 1024;

} // namespace

int usb_io_ctrl::reset_all_usb_printer() {
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        // Here last_error gets libusb's own code, while the caller sees -5016.
        last_error = static_cast<int>(count);
        return USB_IO_ERR_DEVICE_LIST;
    }

    int result = USB_IO_OK;
    int position = 1;
    for (libusb_device **entry = list; *entry != nullptr; ++entry, ++position) {
        libusb_device *device = *entry;
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(device, &desc) < 0) {
            ZLOG_TRACE("usb_io_ctrl::reset_all_usb_printer，libusb_get_device_descriptor failed! "
                       "index={0}",
                       position);
            // Ends the scan, yet printers already reset stay so and the list is still freed below.
            result = USB_IO_ERR_DEVICE_DESCRIPTOR;
            break;
        }
        ZLOG_TRACE("usb_io_ctrl::reset_all_usb_printer：index={0},idVendor=0x{1:04x},idProduct=0x{"
                   "2:04x}",
                   position, desc.idVendor, desc.idProduct);

        // Local records keep the scan off the user_device and usb_printer members, which an
        // installation thread may be using.
        user_device_s search;
        prepare_printer_search(&search, desc, device);
        if (get_device_endpoint(&desc, &search) != 0)
            continue;

        usb_printer_s printer;
        prepare_printer_record(&printer, search, location_id(device));
        if (open_device(&printer, 1) != 0)
            continue;

        char device_id[kDeviceIdSize];
        if (get_device_id(&printer, device_id, sizeof(device_id)) == 0) {
            char model[MODEL_NAME_SIZE];
            get_device_model(device_id, model, sizeof(model));
            ZLOG_TRACE("usb_io_ctrl::reset_all_usb_printer：get_device_model, model={0}", model);
            // Whether the reset worked changes nothing: the printer is closed either way.
            if (is_supported_model(model))
                libusb_reset_device(printer.handle);
        }
        close_device(&printer);
    }

    // The 1 also drops the list's reference to each device, so no device pointer from it may be
    // used afterwards.
    libusb_free_device_list(list, 1);
    return result;
}
