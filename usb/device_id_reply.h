#pragma once

#include <cstddef>

// Turns a GET_DEVICE_ID reply in buffer (its two-byte length prefix first) into the device ID
// text alone, NUL-terminated, in place. Returns 0, or -5001 with the empty text when the reply
// is shorter than 14 bytes or the buffer smaller than 2.
int device_id_from_reply(char *buffer, size_t size);
