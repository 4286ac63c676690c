#include "cups_support/cups_1284_values.h"

#include <cstddef>

#include "cups_support/cups_string.h"

namespace zorv {

namespace {

constexpr size_t kFieldSize = 256; // 255 bytes of text and the NUL

// Collects bytes up to (not including) the stop byte or the end of the text, keeping the
// first 255 and dropping the rest, then trims trailing whitespace. Returns where it stopped.
const char *collect(const char *p, char stop, char (&field)[kFieldSize]) {
    size_t length = 0;
    for (; *p != '\0' && *p != stop; p++) {
        if (length < kFieldSize - 1)
            field[length++] = *p;
    }
    while (length > 0 && is_cups_space(field[length - 1]))
        length--;
    field[length] = '\0';
    return p;
}

const char *skip_space(const char *p) {
    while (is_cups_space(*p))
        p++;
    return p;
}

} // namespace

int _cupsGet1284Values(const char *device_id, cups_option_t **values) {
    if (values == nullptr)
        return 0;
    *values = nullptr;
    int count = 0;
    if (device_id == nullptr)
        return 0;

    char key[kFieldSize];
    char value[kFieldSize];
    const char *p = device_id;
    for (;;) {
        p = skip_space(p);
        if (*p == '\0')
            break;
        // A semicolon is no separator inside a key: stray ones join the next key.
        p = collect(p, ':', key);
        if (*p == '\0')
            break;
        p = skip_space(p + 1);
        if (*p == '\0')
            break;
        p = collect(p, ';', value);
        count = cupsAddOption(key, value, count, values);
        if (*p == '\0' || p[1] == '\0')
            break;
        p++;
    }
    return count;
}

} // namespace zorv
