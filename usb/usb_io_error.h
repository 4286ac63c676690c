#pragma once

// Results of usb_io_ctrl operations: 0 is success. -5011 is not used.
enum usb_io_error : int {
    USB_IO_OK = 0,
    USB_IO_ERR_DEVICE_ID_SHORT = -5001,      // IEEE 1284 device ID shorter than 14 bytes
    USB_IO_ERR_MONITOR_RUNNING = -5002,      // the monitor was started before
    USB_IO_ERR_NO_HOTPLUG = -5003,           // libusb offers no hotplug support here
    USB_IO_ERR_HOTPLUG_REGISTER = -5004,     // registering a hotplug callback failed
    USB_IO_ERR_NO_PRINTER_INTERFACE = -5005, // no printer interface with bulk IN and OUT
    USB_IO_ERR_DEVICE_DESCRIPTOR = -5006,    // reading the device descriptor failed
    USB_IO_ERR_DEVICE_ID_TRANSFER = -5007,   // GET_DEVICE_ID failed
    USB_IO_ERR_OPEN = -5008,                 // opening the device failed
    USB_IO_ERR_KERNEL_DRIVER_CHECK = -5009,  // asking for a kernel driver failed
    USB_IO_ERR_KERNEL_DRIVER_DETACH = -5010, // detaching the kernel driver failed
    USB_IO_ERR_CLAIM = -5012,                // claiming the printer interface failed
    USB_IO_ERR_ALT_SETTING = -5013,          // selecting the alternate setting failed
    USB_IO_ERR_CONFIG_DESCRIPTOR = -5014,    // a configuration descriptor could not be read
    USB_IO_ERR_INSTALL_WAIT_TIMEOUT = -5015, // the running installation did not end in 10 s
    USB_IO_ERR_DEVICE_LIST = -5016,          // the list of attached devices was not obtained
    USB_IO_ERR_LIBUSB_NOT_INITED = -5017,    // libusb failed to initialise; the monitor refuses
};
