#include "usb/device_id_reply.h"

#include <cstring>

#include "usb/usb_io_error.h"

namespace {
constexpr size_t kMinDeviceIdLength = 14;
}

int device_id_from_reply(char *buffer, size_t size) {
    // The length prefix alone needs two bytes; no shorter buffer can hold a device ID.
    if (size < 2) {
        if (size == 1)
            buffer[0] = '\0';
        return USB_IO_ERR_DEVICE_ID_SHORT;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(buffer);
    // IEEE 1284 puts the high byte first; some printers send it the other way round.
    size_t length = (static_cast<size_t>(bytes[0]) << 8) | bytes[1];
    if (length > size || length < kMinDeviceIdLength)
        length = (static_cast<size_t>(bytes[1]) << 8) | bytes[0];
    if (length > size)
        length = size;
    if (length < kMinDeviceIdLength) {
        buffer[0] = '\0';
        return USB_IO_ERR_DEVICE_ID_SHORT;
    }
    memmove(buffer, buffer + 2, length - 2);
    buffer[length - 2] = '\0';
    return USB_IO_OK;
}
