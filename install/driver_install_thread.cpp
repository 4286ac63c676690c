#include "install/driver_install_thread.h"

#include <pthread.h>

#include "common/ZorvLogger.h"
#include "usb/usb_io_ctrl.h"

namespace {

constexpr size_t kDeviceIdSize = 1024;

// Works on ctrl->usb_printer, which belongs to this thread until it frees the slot.
void *driver_install_thread(void *arg) {
    auto *ctrl = static_cast<usb_io_ctrl *>(arg);
    usb_printer_s *printer = &ctrl->usb_printer;

    const int rc = ctrl->open_device(printer, 1);
    if (rc != 0) {
        ZLOG_ERROR("usb_io_ctrl::driver_install_thread:open_device fail rc={0}", rc);
    } else {
        char device_id[kDeviceIdSize];
        // A failed read leaves the empty text, which identifies nothing.
        ctrl->get_device_id(printer, device_id, sizeof(device_id));
        ZLOG_TRACE("usb_io_ctrl::driver_install_thread:device_id={0}", device_id);
        ctrl->close_device(printer);
    }

    // The printer is closed before the slot is freed: a waiting arrival holds libusb's event
    // lock, which closing needs.
    libusb_unref_device(printer->device);
    pthread_mutex_lock(&ctrl->drv_ins_thread_mutex);
    ctrl->drv_ins_thread_done = 1;
    pthread_cond_signal(&ctrl->drv_ins_thread_cond);
    pthread_mutex_unlock(&ctrl->drv_ins_thread_mutex);
    return nullptr;
}

} // namespace

int start_driver_install_thread(usb_io_ctrl *ctrl) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0)
        return rc;
    // Nothing joins the thread; it frees the installation slot itself.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    rc = pthread_create(&thread, &attr, driver_install_thread, ctrl);
    pthread_attr_destroy(&attr);
    return rc;
}
