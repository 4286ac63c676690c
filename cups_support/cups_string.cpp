/*
 * Compares and copies byte strings without consulting the locale, so matching of device ID text
 * does not vary with the system language. Both comparisons pass each byte through fold before
 * ordering it.
 */
#include "cups_support/cups_string.h"

namespace zorv {

namespace {

// Folds A-Z only and yields the byte as signed, so 0x80-0xFF order below every ASCII byte.
signed char fold(char ch) {
    unsigned char byte = static_cast<unsigned char>(ch);
    if (byte >= 'A' && byte <= 'Z')
        byte = static_cast<unsigned char>(byte + ('a' - 'A'));
    return static_cast<signed char>(byte);
}

} // namespace

int _cups_strcasecmp(const char *s, const char *t) {
    for (; *s != '\0'; s++, t++) {
        // t ended first and is a prefix of s, so s sorts after it.
        if (*t == '\0')
            return 1;
        signed char a = fold(*s);
        signed char b = fold(*t);
        if (a < b)
            return -1;
        if (a > b)
            return 1;
    }
    return *t != '\0' ? -1 : 0;
}

int _cups_strncasecmp(const char *s, const char *t, size_t n) {
    for (; n > 0 && *s != '\0' && *t != '\0'; n--, s++, t++) {
        signed char a = fold(*s);
        signed char b = fold(*t);
        if (a < b)
            return -1;
        if (a > b)
            return 1;
    }
    // Equal if all n pairs matched or both texts ended together: "Lexmark X" and "lexmark" are
    // equal for n = 7.
    if (n == 0 || (*s == '\0' && *t == '\0'))
        return 0;
    return *s == '\0' ? -1 : 1;
}

void _cups_strcpy(char *dst, const char *src) {
    while (*src != '\0')
        *dst++ = *src++;
    *dst = '\0';
}

} // namespace zorv
