// Arbitrary bytes as a device ID: the option array must keep what its readers rely on.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <cups/cups.h>

#include "cups_support/cups_1284_values.h"
#include "fuzz_check.h"

namespace {

// Empty text passes here, which is right for a value; the caller rejects an empty name itself.
void check_field(const char *text, char forbidden) {
    size_t length = std::strlen(text);
    FUZZ_CHECK(length <= 255);
    FUZZ_CHECK(std::strchr(text, forbidden) == nullptr);
    if (length > 0) {
        FUZZ_CHECK(!fuzz_is_space(text[0]));
        FUZZ_CHECK(!fuzz_is_space(text[length - 1]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::unique_ptr<char[]> device_id = fuzz_text(data, size);
    size_t colons = 0;
    for (const char *p = device_id.get(); *p != '\0'; p++)
        colons += *p == ':';

    // The pointer starts out non-null, so a zero count passes the null check below only if the
    // parser cleared it.
    cups_option_t sentinel;
    cups_option_t *values = &sentinel;
    int count = zorv::_cupsGet1284Values(device_id.get(), &values);

    FUZZ_CHECK(count >= 0);
    // Each option needs a colon of its own: "A:1;B:2" has two, so at most two options may come
    // back.
    FUZZ_CHECK(static_cast<size_t>(count) <= colons);
    FUZZ_CHECK((count == 0) == (values == nullptr));
    for (int i = 0; i < count; i++) {
        check_field(values[i].name, ':');
        check_field(values[i].value, ';');
        FUZZ_CHECK(values[i].name[0] != '\0');
    }
    cupsFreeOptions(count, values);
    return 0;
}
