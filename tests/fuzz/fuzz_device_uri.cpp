// The device URI of a hand-filled printer record: four bytes of interface_index, four of
// location, then the device ID. The device ID always starts with a serial key and the record
// has no device or handle, so no USB request is made; the query and make logic run on
// whatever follows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cups_support/device_uri.h"
#include "fuzz_check.h"

namespace {

constexpr char kSerialKey[] = "SN:F1;";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8)
        return 0;
    usb_printer_s printer{};
    std::memcpy(&printer.interface_index, data, 4);
    std::memcpy(&printer.location, data + 4, 4);
    printer.device = nullptr;
    printer.handle = nullptr;

    size_t id_size = sizeof(kSerialKey) - 1 + size - 8;
    std::unique_ptr<char[]> device_id(new char[id_size + 1]);
    std::memcpy(device_id.get(), kSerialKey, sizeof(kSerialKey) - 1);
    std::memcpy(device_id.get() + sizeof(kSerialKey) - 1, data + 8, size - 8);
    device_id[id_size] = '\0';

    std::unique_ptr<char[]> uri(new char[DEVICE_URI_SIZE]);
    build_device_uri(&printer, device_id.get(), uri.get(), DEVICE_URI_SIZE);

    size_t length = strnlen(uri.get(), DEVICE_URI_SIZE);
    FUZZ_CHECK(length < DEVICE_URI_SIZE);
    if (length > 0) {
        FUZZ_CHECK(std::strncmp(uri.get(), "usb://", 6) == 0);
        // Every component is encoded: no control byte, space or byte of 0x80 and above is left
        // (libcups passes 0x7f through). A make with a colon and a percent sign is written by
        // libcups as a bracketed address literal, raw; that form is libcups's to choose.
        if (uri[6] != '[') {
            for (size_t i = 0; i < length; i++)
                FUZZ_CHECK(uri[i] > 0x20 && static_cast<unsigned char>(uri[i]) < 0x80);
        }
    }
    return 0;
}
