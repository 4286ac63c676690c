// Arbitrary texts normalised into buffers of arbitrary size (two leading bytes, up to 511),
// and always also into sizes 0 and 1: nothing may be written at or past the size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cups_support/ppd_normalize.h"
#include "fuzz_check.h"

namespace {

void normalize_into(const char *text, size_t size) {
    // Exactly size bytes, so AddressSanitizer reports a write at or past the size.
    std::unique_ptr<char[]> buffer(new char[size]);
    char *result = zorv::_ppdNormalizeMakeAndModel(text, buffer.get(), size);
    if (size == 0) {
        FUZZ_CHECK(result == nullptr);
        return;
    }
    size_t length = strnlen(buffer.get(), size);
    FUZZ_CHECK(length < size);
    FUZZ_CHECK(result == (length > 0 ? buffer.get() : nullptr));
    if (length > 0)
        FUZZ_CHECK(!fuzz_is_space(buffer[length - 1]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    size_t buffer_size = (data[0] | (data[1] << 8)) & 0x1ff;
    std::unique_ptr<char[]> text = fuzz_text(data + 2, size - 2);
    normalize_into(text.get(), buffer_size);
    normalize_into(text.get(), 0);
    normalize_into(text.get(), 1);
    return 0;
}
