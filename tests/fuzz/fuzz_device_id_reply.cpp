// Arbitrary GET_DEVICE_ID replies in buffers of arbitrary size: the text must stay inside the
// buffer, be NUL-terminated, and be the bytes after the prefix.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "usb/device_id_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    // The first two input bytes choose the buffer size (0 to 2047), the rest is the reply.
    const size_t buffer_size = ((static_cast<size_t>(data[0]) << 8) | data[1]) % 2048;
    data += 2;
    size -= 2;

    // Exactly the buffer's size, so AddressSanitizer sees any access past it; the part the
    // reply does not fill stays zero, as the service clears the buffer first.
    std::unique_ptr<char[]> buffer(new char[buffer_size == 0 ? 1 : buffer_size]());
    const size_t copied = size < buffer_size ? size : buffer_size;
    if (copied > 0)
        std::memcpy(buffer.get(), data, copied);
    std::unique_ptr<char[]> reply(new char[copied + 1]());
    if (copied > 0)
        std::memcpy(reply.get(), data, copied);

    const int rc = device_id_from_reply(buffer.get(), buffer_size);
    if (buffer_size == 0) {
        FUZZ_CHECK(rc == -5001);
        return 0;
    }
    FUZZ_CHECK(rc == 0 || rc == -5001);
    const char *nul = static_cast<const char *>(std::memchr(buffer.get(), '\0', buffer_size));
    FUZZ_CHECK(nul != nullptr);
    if (rc == 0) {
        const size_t text = static_cast<size_t>(nul - buffer.get());
        FUZZ_CHECK(text <= buffer_size - 2);
        // Up to its first NUL, the text is the reply after its prefix.
        FUZZ_CHECK(std::memcmp(buffer.get(), reply.get() + 2, text) == 0);
    } else {
        FUZZ_CHECK(buffer[0] == '\0');
    }
    return 0;
}
