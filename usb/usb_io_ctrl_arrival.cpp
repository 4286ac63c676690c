#include "usb/usb_io_ctrl.h"

#include <sys/time.h>
#include <time.h>

#include "common/ZorvLogger.h"
#include "install/driver_install_thread.h"
#include "usb/location_id.h"

namespace {

constexpr int kInstallWaitSeconds = 10;

} // namespace

int usb_io_ctrl::handle_hotplug_device_arrived(libusb_context *, libusb_device *device) {
    ZLOG_TRACE("usb_io_ctrl::handle_hotplug_device_arrived");

    pthread_mutex_lock(&drv_ins_thread_mutex);
    if (drv_ins_thread_done == 0) {
        ZLOG_INFO("usb_io_ctrl::handle_hotplug_device_arrived:Waiting for driver install thread "
                  "to exit...");
        struct timeval now;
        gettimeofday(&now, nullptr);
        struct timespec deadline;
        deadline.tv_sec = now.tv_sec + kInstallWaitSeconds;
        deadline.tv_nsec = now.tv_usec * 1000;
        while (drv_ins_thread_done == 0) {
            if (pthread_cond_timedwait(&drv_ins_thread_cond, &drv_ins_thread_mutex, &deadline) !=
                0) {
                // The slot still belongs to the running thread; this device is dropped.
                pthread_mutex_unlock(&drv_ins_thread_mutex);
                ZLOG_INFO("usb_io_ctrl::handle_hotplug_device_arrived: Wait driver install donne "
                          "timeout fail");
                last_error = USB_IO_ERR_INSTALL_WAIT_TIMEOUT;
                return 0;
            }
        }
    }
    pthread_mutex_unlock(&drv_ins_thread_mutex);
    // No installation thread runs now and callbacks never overlap, so the flag is ours.
    drv_ins_thread_done = 0;

    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(device, &desc) != 0) {
        ZLOG_ERROR("usb_io_ctrl::handle_hotplug_device_arrived:getting device descriptor failed");
        last_error = USB_IO_ERR_DEVICE_DESCRIPTOR;
        drv_ins_thread_done = 1;
        return 0;
    }

    const uint32_t location = location_id(device);
    ZLOG_TRACE("usb_io_ctrl::hotplug_callback：Device:vid=0x{0:04x},pid=0x{1:04x},bDeviceClass=0x{"
               "2:04x},bDeviceSubClass={3:04x},bDeviceProtocol={4:04x}",
               desc.idVendor, desc.idProduct, desc.bDeviceClass, desc.bDeviceSubClass,
               desc.bDeviceProtocol);
    ZLOG_TRACE("usb_io_ctrl::hotplug_callback：location={0:x}", location);

    prepare_printer_search(&user_device, desc, device);

    const int rc = get_device_endpoint(&desc, &user_device);
    if (rc != 0) {
        last_error = rc;
        drv_ins_thread_done = 1;
        return 0;
    }

    prepare_printer_record(&usb_printer, user_device, location);

    // Keeps the device record alive for the thread even if the device leaves meanwhile.
    libusb_ref_device(device);
    // No code stands for a thread that cannot start, so last_error keeps its value; the slot
    // is freed so that later arrivals are not held up.
    if (start_driver_install_thread(this) != 0) {
        libusb_unref_device(device);
        drv_ins_thread_done = 1;
    }
    return 0;
}
