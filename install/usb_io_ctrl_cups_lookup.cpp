/*
 * Asks CUPS for its destinations anew on each call and keeps nothing between calls, so a queue
 * added meanwhile is seen next time.
 */
#include "usb/usb_io_ctrl.h"

#include <cups/cups.h>

#include "install/scan_dests_for_device_uri.h"

std::string usb_io_ctrl::get_printer_name_from_device_uri(const char *device_uri) {
    cups_dest_t *dests = nullptr;
    const int num_dests = cupsGetDests(&dests);
    if (num_dests <= 0) {
        cupsFreeDests(num_dests, dests);
        return std::string();
    }
    std::string description = scan_dests_for_device_uri(num_dests, dests, device_uri);
    cupsFreeDests(num_dests, dests);
    return description;
}

// A queue with this URI but no "printer-info" counts as not installed.
bool usb_io_ctrl::check_printer_driver_installed(const char *device_uri) {
    return !get_printer_name_from_device_uri(device_uri).empty();
}
