#pragma once

#include <cups/cups.h>

namespace zorv {

// Parses an IEEE 1284 device ID ("KEY:value;...") into a new libcups option array that the
// caller frees with cupsFreeOptions. Returns the option count; 0 with *values NULL for a null
// or pair-less text, 0 without writing anything when values is null.
int _cupsGet1284Values(const char *device_id, cups_option_t **values);

} // namespace zorv
