#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include <pthread.h>

#include <libusb-1.0/libusb.h>

#include "usb/usb_io_error.h"
#include "usb/usb_printer_s.h"
#include "usb/user_device_s.h"

class drv_ipc;

// The service's USB side: one per process. Runs the hotplug monitor on the calling thread and
// lets one installation thread at a time work on the printer recorded in usb_printer.
class usb_io_ctrl {
  public:
    // Initialises libusb on the default context; a failure is logged and the monitor then
    // refuses to start.
    usb_io_ctrl();
    virtual ~usb_io_ctrl();
    usb_io_ctrl(const usb_io_ctrl &) = delete;
    usb_io_ctrl &operator=(const usb_io_ctrl &) = delete;

    // Registers the hotplug callbacks and runs the event loop until stopped. Returns 0 after a
    // stop, -5002 when started before, -5003 without hotplug support, -5004 when a registration
    // failed, -5017 when libusb is not initialised.
    int start_usb_monitor_service();
    // Asks the loop to end after the event-handling call in progress; returns 0.
    int stop_usb_monitor_service();

    // Serves both registrations; user_data is the usb_io_ctrl. Returns 0 so both stay registered.
    static int hotplug_callback(libusb_context *ctx, libusb_device *device,
                                libusb_hotplug_event event, void *user_data);
    // Examines an attached device and starts its installation thread; always 0, failures go to
    // last_error.
    int handle_hotplug_device_arrived(libusb_context *ctx, libusb_device *device);
    // Only logs; always 0.
    int handle_hotplug_device_left(libusb_context *ctx, libusb_device *device);

    // Finds the first printer interface with bulk IN and OUT endpoints. Returns 0, -5005 when
    // there is none, -5014 when a configuration descriptor cannot be read or no device is named.
    int get_device_endpoint(libusb_device_descriptor *desc, user_device_s *user_device);
    // True when the alternate setting has an endpoint of the record's transfer type each way.
    bool match_with_endpoint(const libusb_interface_descriptor *altsetting,
                             user_device_s *user_device);

    // Opens and claims the printer. Returns 0 (also when open already), else -5006, -5008,
    // -5009, -5010, -5012, -5013 or -5014 with the printer closed.
    int open_device(usb_printer_s *printer, int verbose);
    // Reads the IEEE 1284 device ID as NUL-terminated text. Returns 0, -5007 when the request
    // failed, -5001 when it is shorter than 14 bytes; the buffer is empty text on failure.
    int get_device_id(usb_printer_s *printer, char *buffer, size_t size);
    // Releases the interface, re-attaches a detached kernel driver and closes; always 0.
    int close_device(usb_printer_s *printer);

    // Resets every attached supported printer. Returns 0, -5016 when the device list cannot be
    // had, -5006 when a device descriptor cannot be read.
    int reset_all_usb_printer();

    // The trimmed description of the first CUPS queue whose device URI is this one; empty when
    // there is none or CUPS cannot be reached.
    std::string get_printer_name_from_device_uri(const char *device_uri);
    // True when some CUPS queue with a non-empty description serves this device URI.
    bool check_printer_driver_installed(const char *device_uri);

    usb_printer_s *get_usb_printer() { return &usb_printer; }
    user_device_s *get_user_device() { return &user_device; }
    void set_drv_ins_thread_done(int done) { drv_ins_thread_done = done; }
    pthread_mutex_t *get_drv_ins_thread_mutex() { return &drv_ins_thread_mutex; }
    pthread_cond_t *get_drv_ins_thread_cond() { return &drv_ins_thread_cond; }
    int get_last_error() { return last_error; }
    void set_last_error(int error) { last_error = error; }
    void set_ipc_handle(drv_ipc *ipc) { ipc_handle = ipc; }
    drv_ipc *get_ipc_handle() { return ipc_handle; }

    // The installation thread works on these members directly.
    std::atomic<bool> monitor_stopped;
    bool libusb_inited;
    int last_error;
    int drv_ins_thread_done; // the installation slot: 1 free, 0 held
    pthread_mutex_t drv_ins_thread_mutex;
    pthread_cond_t drv_ins_thread_cond;
    user_device_s user_device;
    usb_printer_s usb_printer;
    drv_ipc *ipc_handle; // not owned
};
