/*
 * Watches for USB devices coming and going and hands each event to its handler. The constructor
 * brings up libusb, and the monitor refuses to run unless that worked; it then registers one
 * callback for arrivals and one for departures and pumps libusb events on the calling thread,
 * which stays blocked meanwhile. Both registrations pass this object as user_data, which is how
 * the static callback gets back to the member functions. The flag monitor_stopped both guards
 * against a second start and ends the loop.
 */
#include "usb/usb_io_ctrl.h"

#include <cstdio>

#include "common/ZorvLogger.h"

usb_io_ctrl::usb_io_ctrl()
    : monitor_stopped(true), libusb_inited(false), last_error(0), drv_ins_thread_done(1),
      drv_ins_thread_mutex(), drv_ins_thread_cond(), user_device(), usb_printer(),
      ipc_handle(nullptr) {
    const int rc = libusb_init(nullptr);
    if (rc < 0) {
        ZLOG_ERROR("usb_io_ctrl::start_usb_monitor_service:failed to initialise libusb:{0}",
                   libusb_error_name(rc));
        return;
    }
    // Set only after libusb_init succeeded, because the destructor may call libusb_exit only for a
    // context that was really initialised.
    libusb_inited = true;
    pthread_cond_init(&drv_ins_thread_cond, nullptr);
    pthread_mutex_init(&drv_ins_thread_mutex, nullptr);
}

usb_io_ctrl::~usb_io_ctrl() {
    if (libusb_inited)
        libusb_exit(nullptr);
}

int usb_io_ctrl::start_usb_monitor_service() {
    // Test and set in one step, so two callers cannot both start the loop.
    if (!monitor_stopped.exchange(false))
        return USB_IO_ERR_MONITOR_RUNNING;
    if (!libusb_inited)
        return USB_IO_ERR_LIBUSB_NOT_INITED;

    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) {
        ZLOG_ERROR("usb_io_ctrl::start_usb_monitor_service:Hotplug capabilities are not supported "
                   "on this platform");
        return USB_IO_ERR_NO_HOTPLUG;
    }

    libusb_hotplug_callback_handle handle;
    // Without the enumerate flag libusb reports only devices that arrive from now on; a printer
    // plugged in earlier raises no event here.
    int rc = libusb_hotplug_register_callback(
        nullptr, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, static_cast<libusb_hotplug_flag>(0),
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        usb_io_ctrl::hotplug_callback, this, &handle);
    if (rc != LIBUSB_SUCCESS) {
        fputs("Error registering callback 0\n", stderr);
        ZLOG_ERROR("usb_io_ctrl::start_usb_monitor_service:Error registering callback 0");
        return USB_IO_ERR_HOTPLUG_REGISTER;
    }
    rc = libusb_hotplug_register_callback(
        nullptr, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, static_cast<libusb_hotplug_flag>(0),
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        usb_io_ctrl::hotplug_callback, this, &handle);
    if (rc != LIBUSB_SUCCESS) {
        ZLOG_ERROR("usb_io_ctrl::start_usb_monitor_service:Error registering callback 1");
        return USB_IO_ERR_HOTPLUG_REGISTER;
    }

    // libusb_handle_events waits at most 60 s, so a stop request is seen within that time.
    do {
        // The callbacks run inside this call, on this thread, so a handler that waits holds up all
        // further events. An error is logged and the loop carries on; only monitor_stopped ends
        // it.
        rc = libusb_handle_events(nullptr);
        if (rc < 0)
            ZLOG_ERROR("usb_io_ctrl::start_usb_monitor_service:libusb_handle_events() failed:{0}",
                       libusb_error_name(rc));
    } while (!monitor_stopped);
    return USB_IO_OK;
}

int usb_io_ctrl::stop_usb_monitor_service() {
    monitor_stopped = true;
    return 0;
}

int usb_io_ctrl::hotplug_callback(libusb_context *ctx, libusb_device *device,
                                  libusb_hotplug_event event, void *user_data) {
    ZLOG_INFO("usb_io_ctrl::hotplug_callback");
    auto *self = static_cast<usb_io_ctrl *>(user_data);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)
        self->handle_hotplug_device_left(ctx, device);
    else if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        self->handle_hotplug_device_arrived(ctx, device);
    return 0;
}

int usb_io_ctrl::handle_hotplug_device_left(libusb_context *, libusb_device *) {
    ZLOG_TRACE("usb_io_ctrl::handle_hotplug_device_left");
    return 0;
}
