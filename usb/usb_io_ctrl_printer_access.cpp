/*
 * Opens a printer for exclusive use, asks it for its device ID and closes it again, all through
 * the handle kept in usb_printer_s. Opening takes the interface from a kernel driver, selects the
 * configuration, claims the interface and picks the alternate setting, in that order, since each
 * step depends on the one before. The record carries the state between calls: a non-null handle
 * means open, and usblp_attached tells the close that a driver has to be given back. get_device_id
 * needs a printer that open_device has opened.
 */
#include "usb/usb_io_ctrl.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "common/ZorvLogger.h"
#include "usb/device_id_reply.h"

namespace {

constexpr unsigned kTransferTimeoutMs = 5000;
// A claim or alternate setting answered with busy is tried up to this often, this far apart:
// long enough for a kernel driver that is letting go, short enough not to hold up the loop.
constexpr int kBusyAttempts = 10;
constexpr useconds_t kBusyPauseUs = 100 * 1000;

// Looks up the interface at the record's position; null when the descriptor does not have it.
const libusb_interface_descriptor *printer_altsetting(const libusb_config_descriptor *config,
                                                      const usb_printer_s *printer,
                                                      int *num_altsetting) {
    // The record's positions may come from an earlier read of the descriptors, so they are checked
    // against this one before indexing.
    if (printer->interface_index < 0 || printer->interface_index >= config->bNumInterfaces)
        return nullptr;
    const libusb_interface &iface = config->interface[printer->interface_index];
    if (printer->altsetting_index < 0 || printer->altsetting_index >= iface.num_altsetting)
        return nullptr;
    if (num_altsetting != nullptr)
        *num_altsetting = iface.num_altsetting;
    // Points into config, so it must not be used once config has been freed.
    return &iface.altsetting[printer->altsetting_index];
}

// No kernel-driver support in the USB layer means there is no driver to take the interface
// from, so it counts as none attached.
int kernel_driver_active(libusb_device_handle *handle, int interface) {
    const int rc = libusb_kernel_driver_active(handle, interface);
    return rc == LIBUSB_ERROR_NOT_SUPPORTED ? 0 : rc;
}

// Detaches a kernel driver that holds the printer interface. check names the first or second
// check in the messages. Returns 0, -5009 when the question fails, -5010 when the detach fails.
int take_from_kernel_driver(libusb_device_handle *handle, usb_printer_s *printer,
                            const libusb_device_descriptor &desc, int check, bool *detached) {
    // The answer is 1 for an attached driver, 0 for none and negative for an error, which is why
    // any other value is treated as a failure.
    int rc = kernel_driver_active(handle, printer->interface_index);
    if (rc == 0)
        return USB_IO_OK;
    if (rc != 1) {
        ZLOG_ERROR("usb_io_ctrl::open_device: {0} Failed to check whether vid={1:04x},pid={2:04x} "
                   "has the \"usblp\" kernel module attached, errcode={3}",
                   check, desc.idVendor, desc.idProduct, rc);
        return USB_IO_ERR_KERNEL_DRIVER_CHECK;
    }
    // Two marks with different readers: this one lasts in the record until close_device, while
    // detached is set only after a successful detach and steers the failure path of open_device.
    printer->usblp_attached = 1;
    rc = libusb_detach_kernel_driver(handle, printer->interface_index);
    if (rc < 0) {
        ZLOG_ERROR("usb_io_ctrl::open_device: {0} Failed to detach \"usblp\" module from "
                   "vid={1:04x},pid={2:04x}, errcode={3}",
                   check, desc.idVendor, desc.idProduct, rc);
        return USB_IO_ERR_KERNEL_DRIVER_DETACH;
    }
    *detached = true;
    return USB_IO_OK;
}

// Repeats only on a busy answer; any other result, good or bad, is returned at once. Ten attempts
// have nine pauses of 100 ms between them, so a busy interface costs about 0.9 s plus the calls
// themselves.
template <typename Request> int retry_while_busy(Request request) {
    int rc = request();
    for (int attempt = 1; rc == LIBUSB_ERROR_BUSY && attempt < kBusyAttempts; ++attempt) {
        usleep(kBusyPauseUs);
        rc = request();
    }
    return rc;
}

} // namespace

int usb_io_ctrl::open_device(usb_printer_s *printer, int verbose) {
    // An open printer is left exactly as it is; nothing is claimed or checked a second time.
    if (printer->handle != nullptr)
        return USB_IO_OK;
    libusb_device_handle *handle = nullptr;
    if (libusb_open(printer->device, &handle) < 0) {
        printer->handle = nullptr;
        return USB_IO_ERR_OPEN;
    }
    printer->handle = handle;
    printer->usblp_attached = 0;
    if (verbose)
        ZLOG_INFO("usb_io_ctrl::open_device:+connecting-to-device");

    libusb_config_descriptor *config = nullptr;
    bool claimed = false;
    bool detached = false;
    uint8_t interface_number = 0;
    libusb_device_descriptor desc{};
    int result = USB_IO_OK;

    // Runs once; the loop form only lets a failing step break out to the shared cleanup below with
    // its code in result.
    do {
        int rc = libusb_get_device_descriptor(printer->device, &desc);
        if (rc < 0) {
            ZLOG_ERROR("usb_io_ctrl::open_device:Failed to get device descriptor, code: {0}", rc);
            result = USB_IO_ERR_DEVICE_DESCRIPTOR;
            break;
        }

        // Done before the configuration is chosen, because a configuration cannot be changed while
        // a driver holds one of its interfaces.
        result = take_from_kernel_driver(handle, printer, desc, 1, &detached);
        if (result != USB_IO_OK)
            break;

        // A failed or empty answer means "not configured", which then gets selected below.
        unsigned char current_config = 0;
        if (libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_CONFIGURATION, 0,
                                    0, &current_config, 1, kTransferTimeoutMs) < 1)
            current_config = 0;

        int num_altsetting = 0;
        const libusb_interface_descriptor *alt = nullptr;
        // If the descriptor is read but lacks the recorded position, config is already set, and
        // the cleanup frees it.
        if (libusb_get_config_descriptor(
                printer->device, static_cast<uint8_t>(printer->config_index), &config) < 0 ||
            (alt = printer_altsetting(config, printer, &num_altsetting)) == nullptr) {
            result = USB_IO_ERR_CONFIG_DESCRIPTOR;
            break;
        }
        interface_number = alt->bInterfaceNumber;

        // Selecting the active configuration again would act as a light reset of the device, so it
        // is skipped. A failed selection does not end the open; the claim below decides whether
        // the interface can be used.
        if (current_config != config->bConfigurationValue) {
            rc = libusb_set_configuration(handle, config->bConfigurationValue);
            if (rc < 0 && rc != LIBUSB_ERROR_BUSY)
                ZLOG_WARN("usb_io_ctrl::open_device:Failed to set configuration {0} for "
                          "vid={1:04x},pid={2:04x}, errcode={3}",
                          config->bConfigurationValue, desc.idVendor, desc.idProduct, rc);
        }

        // Asked again because selecting a configuration can make the kernel bind its driver to the
        // interface anew.
        result = take_from_kernel_driver(handle, printer, desc, 2, &detached);
        if (result != USB_IO_OK)
            break;

        rc = retry_while_busy([&] { return libusb_claim_interface(handle, interface_number); });
        // Saved at once: the log statement's own work may change errno before it is printed.
        int saved_errno = errno;
        if (rc < 0) {
            ZLOG_ERROR("usb_io_ctrl::open_device: Failed to claim interface {0} for "
                       "vid={1:04x},pid={2:04x} errno={3}",
                       interface_number, desc.idVendor, desc.idProduct, strerror(saved_errno));
            result = USB_IO_ERR_CLAIM;
            break;
        }
        claimed = true;

        // With a single alternate setting there is nothing to choose. The request needs the
        // interface to be claimed first and takes the descriptor's bAlternateSetting, not the
        // position in the array.
        if (num_altsetting >= 2) {
            const uint8_t alternate = alt->bAlternateSetting;
            rc = retry_while_busy([&] {
                return libusb_set_interface_alt_setting(handle, interface_number, alternate);
            });
            saved_errno = errno;
            if (rc < 0) {
                ZLOG_ERROR("usb_io_ctrl::open_device: Failed to set alternate interface {0} for "
                           "vid={1:04x},pid={2:04x} errno={3}",
                           alternate, desc.idVendor, desc.idProduct, strerror(saved_errno));
                result = USB_IO_ERR_ALT_SETTING;
                break;
            }
        }
    } while (false);

    // The handle stays open and the interface claimed until close_device; only the descriptor is
    // given up here.
    if (result == USB_IO_OK) {
        libusb_free_config_descriptor(config);
        if (verbose)
            ZLOG_INFO("usb_io_ctrl::open_device:-connecting-to-device 1");
        return USB_IO_OK;
    }

    if (verbose)
        ZLOG_INFO("usb_io_ctrl::open_device:-connecting-to-device 2");
    // A kernel driver taken from the interface is given back, or the printer would stay
    // without it until it is attached again; it can only bind once our claim is gone.
    if (detached) {
        if (claimed)
            libusb_release_interface(handle, interface_number);
        if (libusb_attach_kernel_driver(handle, printer->interface_index) < 0)
            ZLOG_ERROR("usb_io_ctrl::open_device: Failed to re-attach \"usblp\" kernel module to "
                       " vid={0:04x},pid={1:04x}",
                       desc.idVendor, desc.idProduct);
    }
    if (config != nullptr)
        libusb_free_config_descriptor(config);
    // Closed last, since releasing and re-attaching both need the handle. The null handle then
    // lets a later open_device start afresh.
    libusb_close(handle);
    printer->handle = nullptr;
    return result;
}

int usb_io_ctrl::get_device_id(usb_printer_s *printer, char *buffer, size_t size) {
    // Too small for the length prefix, so no request is sent; the helper leaves empty text if
    // there is one byte to hold it.
    if (size < 2)
        return device_id_from_reply(buffer, size);
    // Cleared first, so a reply shorter than its own length prefix cannot expose old bytes.
    memset(buffer, 0, size);
    // The request's length field has 16 bits, so a buffer of 70000 bytes asks for 65535 instead of
    // a wrapped 4464.
    const uint16_t length_field = size > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(size);
    // Interface in the high byte, alternate setting in the low one: interface 1 with setting 0
    // gives 0x0100.
    const uint16_t index = static_cast<uint16_t>(((printer->interface_index & 0xFF) << 8) |
                                                 (printer->altsetting_index & 0xFF));
    const int rc = libusb_control_transfer(
        printer->handle,
        LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE, 0,
        static_cast<uint16_t>(printer->config_index), index,
        reinterpret_cast<unsigned char *>(buffer), length_field, kTransferTimeoutMs);
    if (rc < 0) {
        buffer[0] = '\0';
        ZLOG_INFO("usb_io_ctrl::libusb_control_transfer:error_code={0}", rc);
        return USB_IO_ERR_DEVICE_ID_TRANSFER;
    }
    // The reply's own prefix sets the length, not rc. If nothing arrived, the cleared buffer reads
    // as length 0 and yields -5001.
    return device_id_from_reply(buffer, size);
}

int usb_io_ctrl::close_device(usb_printer_s *printer) {
    ZLOG_TRACE("usb_io_ctrl::close_device");
    if (printer->handle == nullptr)
        return USB_IO_OK;

    libusb_device_descriptor desc{};
    libusb_get_device_descriptor(printer->device, &desc);
    // open_device did not keep the descriptor, so it is read again to learn the interface number.
    // If that fails, the release is left out and closing goes on.
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_config_descriptor(printer->device, static_cast<uint8_t>(printer->config_index),
                                     &config) < 0)
        config = nullptr;
    const libusb_interface_descriptor *alt =
        config != nullptr ? printer_altsetting(config, printer, nullptr) : nullptr;
    if (alt != nullptr)
        libusb_release_interface(printer->handle, alt->bInterfaceNumber);

    // Comes after the release, because a kernel driver cannot bind while the interface is still
    // claimed.
    if (printer->usblp_attached == 1 &&
        libusb_attach_kernel_driver(printer->handle, printer->interface_index) < 0)
        ZLOG_ERROR("usb_io_ctrl::open_device: Failed to re-attach \"usblp\" kernel module to  "
                   "vid={0:04x},pid={1:04x}",
                   desc.idVendor, desc.idProduct);

    if (config != nullptr)
        libusb_free_config_descriptor(config);
    libusb_close(printer->handle);
    // Marks the printer closed, so a second close returns early.
    printer->handle = nullptr;
    return USB_IO_OK;
}
