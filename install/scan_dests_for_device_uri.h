#pragma once

#include <string>

#include <cups/cups.h>

// The trimmed "printer-info" of the first destination, in array order, that has a "device-uri"
// equal to device_uri and a "printer-info" at all; empty when none has both or device_uri is
// null. Logs every option of every destination it walks; the array stays the caller's.
std::string scan_dests_for_device_uri(int num_dests, const cups_dest_t *dests,
                                      const char *device_uri);
