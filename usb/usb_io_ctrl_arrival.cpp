#include "usb/usb_io_ctrl.h"

#include "common/ZorvLogger.h"

int usb_io_ctrl::handle_hotplug_device_arrived(libusb_context *, libusb_device *) {
    ZLOG_TRACE("usb_io_ctrl::handle_hotplug_device_arrived");
    return 0;
}
