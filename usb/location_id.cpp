#include "usb/location_id.h"

namespace {

constexpr int kMaxHops = 6;    // six digits fit below the bus byte
constexpr int kPathBuffer = 8; // libusb's deepest path is 7; one more tells "deeper" apart

} // namespace

uint32_t location_id(libusb_device *device) {
    if (device == nullptr)
        return 0;
    const uint8_t bus = libusb_get_bus_number(device);
    uint8_t ports[kPathBuffer];
    const int hops = libusb_get_port_numbers(device, ports, kPathBuffer);
    if (bus == 0 || hops <= 0 || hops > kMaxHops)
        return 0;

    uint32_t location = static_cast<uint32_t>(bus) << 24;
    for (int i = 0; i < hops; ++i) {
        if (ports[i] == 0 || ports[i] > 0xF)
            return 0;
        location |= static_cast<uint32_t>(ports[i]) << (20 - 4 * i);
    }
    return location;
}
