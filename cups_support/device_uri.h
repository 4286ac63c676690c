#pragma once

#include <cstddef>

#include "usb/usb_printer_s.h"

constexpr size_t DEVICE_URI_SIZE = 1024;

// Builds the CUPS "usb" device URI of an open printer from its IEEE 1284 device ID into uri
// (uri_size bytes, DEVICE_URI_SIZE by design). No failure value: uri holds the empty text when
// it cannot be assembled. Reads the serial-number string descriptor through printer->handle only
// when the device ID names no serial number.
void build_device_uri(usb_printer_s *printer, const char *device_id, char *uri, size_t uri_size);
