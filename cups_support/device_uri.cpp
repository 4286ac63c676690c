#include "cups_support/device_uri.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <cups/cups.h>
#include <libusb-1.0/libusb.h>

#include "cups_support/cups_1284_values.h"
#include "cups_support/cups_string.h"
#include "cups_support/ppd_normalize.h"

namespace {

constexpr size_t kFieldSize = 256;
constexpr size_t kQuerySize = 1024;

// The names are tried in order of preference. The result belongs to the option array and must not
// outlive it.
const char *first_option(const char *const *names, int count, cups_option_t *values) {
    for (; *names != nullptr; names++) {
        if (const char *value = cupsGetOption(*names, count, values))
            return value;
    }
    return nullptr;
}

// The serial number from the device's string descriptor, read into serial; null when the
// device has none or the read fails.
const char *read_serial_descriptor(usb_printer_s *printer, char (&serial)[kFieldSize]) {
    if (printer->device == nullptr || printer->handle == nullptr)
        return nullptr;
    libusb_device_descriptor desc;
    // Index 0 is how USB marks a device without a serial number string.
    if (libusb_get_device_descriptor(printer->device, &desc) != 0 || desc.iSerialNumber == 0)
        return nullptr;
    // Asking for at most 255 bytes keeps serial[length] inside the 256-byte buffer.
    int length = libusb_get_string_descriptor_ascii(printer->handle, desc.iSerialNumber,
                                                    reinterpret_cast<unsigned char *>(serial),
                                                    kFieldSize - 1);
    if (length <= 0)
        return nullptr;
    serial[length] = '\0';
    return serial;
}

bool has_high_byte(const char *text) {
    for (; *text != '\0'; text++) {
        if (static_cast<unsigned char>(*text) >= 0x80)
            return true;
    }
    return false;
}

} // namespace

void build_device_uri(usb_printer_s *printer, const char *device_id, char *uri, size_t uri_size) {
    if (uri == nullptr || uri_size == 0)
        return;
    uri[0] = '\0';
    if (printer == nullptr)
        return;

    static const char *const kSerialKeys[] = {"SERIALNUMBER", "SERN", "SN", nullptr};
    static const char *const kMakeKeys[] = {"MANUFACTURER", "MFG", nullptr};
    static const char *const kModelKeys[] = {"MODEL", "MDL", nullptr};
    static const char *const kDescriptionKeys[] = {"DESCRIPTION", "DES", nullptr};

    cups_option_t *values = nullptr;
    int count = zorv::_cupsGet1284Values(device_id, &values);

    char serial_buffer[kFieldSize];
    const char *serial = first_option(kSerialKeys, count, values);
    if (serial == nullptr)
        serial = read_serial_descriptor(printer, serial_buffer);
    // A serial with non-ASCII bytes is dropped outright; no other source is tried instead.
    if (serial != nullptr && has_high_byte(serial))
        serial = nullptr;

    const char *make = first_option(kMakeKeys, count, values);
    const char *model = first_option(kModelKeys, count, values);
    const char *description = nullptr;
    char make_buffer[kFieldSize];
    if (make != nullptr) {
        // Shortens two long maker names to the usual ones; _ppdNormalizeMakeAndModel is used only
        // when the ID names no maker.
        if (zorv::_cups_strcasecmp(make, "Hewlett-Packard") == 0)
            make = "HP";
        else if (zorv::_cups_strcasecmp(make, "Lexmark International") == 0)
            make = "Lexmark";
    } else {
        if (model != nullptr) {
            zorv::_ppdNormalizeMakeAndModel(model, make_buffer, sizeof(make_buffer));
        } else if ((description = first_option(kDescriptionKeys, count, values)) != nullptr) {
            zorv::_ppdNormalizeMakeAndModel(description, make_buffer, sizeof(make_buffer));
        } else {
            std::snprintf(make_buffer, sizeof(make_buffer), "%s", "Unknown");
        }
        // Only the first word serves as the make: the model "DeskJet 900" is normalized to "HP
        // DeskJet 900" and cut to "HP".
        if (char *space = std::strchr(make_buffer, ' '))
            *space = '\0';
        make = make_buffer;
    }

    // With no usable key at all, make is "Unknown" and the model becomes "Printer".
    if (model == nullptr) {
        if (description != nullptr)
            model = description;
        else if (zorv::_cups_strncasecmp(make, "Unknown", 7) == 0)
            model = "Printer";
        else
            model = "Unknown Model";
    }

    size_t make_length = std::strlen(make);
    // Drops a maker name repeated in the model: "HP LaserJet 4" with make "HP" becomes "LaserJet
    // 4". The whitespace test keeps a model such as "HPX 4" intact, and it is reached only when
    // the model has at least make_length bytes.
    if (zorv::_cups_strncasecmp(model, make, make_length) == 0 &&
        zorv::is_cups_space(model[make_length])) {
        model += make_length + 1;
        while (zorv::is_cups_space(*model))
            model++;
    }

    char query[kQuerySize];
    // A serial number takes precedence, and the location is then left out, so the URI does not
    // depend on it. The location, in hexadecimal, stands in when there is no serial; the interface
    // is added only to a serial or used alone.
    if (serial != nullptr) {
        if (printer->interface_index > 0)
            std::snprintf(query, sizeof(query), "?serial=%s&interface=%d", serial,
                          printer->interface_index);
        else
            std::snprintf(query, sizeof(query), "?serial=%s", serial);
    } else if (printer->location != 0) {
        std::snprintf(query, sizeof(query), "?location=%x", printer->location);
    } else if (printer->interface_index > 0) {
        std::snprintf(query, sizeof(query), "?interface=%d", printer->interface_index);
    } else {
        query[0] = '\0';
    }

    // httpAssembleURIf takes the size as an int, so a larger size_t is capped before the cast.
    int length = uri_size > INT_MAX ? INT_MAX : static_cast<int>(uri_size);
    // The coding flag percent-escapes characters such as spaces, so "LaserJet 4" appears as
    // "LaserJet%204". A URI that does not fit is replaced by the empty text, not passed on cut
    // short.
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, length, "usb", nullptr, make, 0, "/%s%s", model,
                         query) < HTTP_URI_STATUS_OK)
        uri[0] = '\0';

    cupsFreeOptions(count, values);
}
