/*
 * Searches a device's descriptors for an interface that can be used as a printer, and notes in the
 * user_device_s where it was found. The caller fills in the wanted class, subclass and transfer
 * type beforehand; the search walks configurations, interfaces and alternate settings in order and
 * stops at the first fit. The positions it stores are what the printer record is later built from.
 */
#include "usb/usb_io_ctrl.h"

#include "common/ZorvLogger.h"

namespace {

constexpr uint8_t kEndpointDirIn = 0x80;
constexpr uint8_t kTransferTypeMask = 0x03;

bool is_printer_protocol(uint8_t protocol) {
    return protocol == 1 || protocol == 2;
}

} // namespace

bool usb_io_ctrl::match_with_endpoint(const libusb_interface_descriptor *altsetting,
                                      user_device_s *user_device) {
    if (altsetting->bNumEndpoints == 0)
        return false;
    bool has_in = false;
    bool has_out = false;
    for (int i = 0; i < altsetting->bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor &ep = altsetting->endpoint[i];
        // Only the low two bits of bmAttributes hold the transfer type; the others must be masked
        // off before comparing.
        if ((ep.bmAttributes & kTransferTypeMask) != user_device->transfer_type)
            continue;
        // The last endpoint of each direction wins; the fields are written as the scan goes.
        if (ep.bEndpointAddress & kEndpointDirIn) {
            // Bit 7 of the address gives the direction: 0x81 is stored here as the read endpoint,
            // 0x02 goes to write_endp.
            user_device->read_endp = ep.bEndpointAddress;
            has_in = true;
        } else {
            user_device->write_endp = ep.bEndpointAddress;
            has_out = true;
        }
    }
    // A setting with one direction only has still overwritten that field, so the endpoints mean
    // something only after a true result.
    return has_in && has_out;
}

int usb_io_ctrl::get_device_endpoint(libusb_device_descriptor *desc, user_device_s *user_device) {
    if (desc->bNumConfigurations == 0)
        return USB_IO_ERR_NO_PRINTER_INTERFACE;
    if (user_device->device == nullptr) {
        ZLOG_ERROR("usb_io_ctrl::get_device_endpoint:ibusb_get_config_descriptor failed：rv={0}",
                   static_cast<int>(USB_IO_ERR_NO_PRINTER_INTERFACE));
        return USB_IO_ERR_CONFIG_DESCRIPTOR;
    }

    for (int c = 0; c < desc->bNumConfigurations; ++c) {
        libusb_config_descriptor *config = nullptr;
        const int rv =
            libusb_get_config_descriptor(user_device->device, static_cast<uint8_t>(c), &config);
        // One unreadable configuration ends the whole search, even if a later one might have
        // fitted.
        if (rv < 0) {
            ZLOG_ERROR(
                "usb_io_ctrl::get_device_endpoint:ibusb_get_config_descriptor failed：rv={0}", rv);
            return USB_IO_ERR_CONFIG_DESCRIPTOR;
        }
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface &iface = config->interface[i];
            for (int a = 0; a < iface.num_altsetting; ++a) {
                const libusb_interface_descriptor &alt = iface.altsetting[a];
                if (alt.bInterfaceClass != user_device->interface_class ||
                    alt.bInterfaceSubClass != user_device->interface_subclass ||
                    !is_printer_protocol(alt.bInterfaceProtocol) || alt.bNumEndpoints == 0 ||
                    !match_with_endpoint(&alt, user_device))
                    continue;
                // The number the device gives its interface and the position in the descriptor can
                // differ, so both are kept. All values are copied out before config, which alt
                // points into, is freed.
                user_device->interface_number = alt.bInterfaceNumber;
                user_device->config_index = c;
                user_device->interface_index = i;
                user_device->altsetting_index = a;
                user_device->protocol = alt.bInterfaceProtocol;
                libusb_free_config_descriptor(config);
                return USB_IO_OK;
            }
        }
        libusb_free_config_descriptor(config);
    }
    return USB_IO_ERR_NO_PRINTER_INTERFACE;
}
