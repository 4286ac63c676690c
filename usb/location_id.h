#pragma once

#include <cstdint>

#include <libusb-1.0/libusb.h>

// Where the device sits in the USB tree, laid out as macOS forms its "locationID": the bus
// number in bits 24-31, then one hexadecimal digit per port of the path from bits 20-23 down.
// A pure function of the record's bus and port path, so it stays the same for the record's
// life. Returns 0 when there is no bus number or port path, and when the path cannot be written
// in that layout (a port of 0 or above 15, or more than six hops): two devices must never share
// a value, so an unrepresentable place gets the "no location" value instead of a clamped one.
uint32_t location_id(libusb_device *device);
