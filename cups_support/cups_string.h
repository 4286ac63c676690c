#pragma once

#include <cstddef>

// Byte-string helpers of the device-ID code. libcups exports functions of the same names from
// libcups.so and calls them itself; global definitions of ours would be exported by the
// executable and interpose on libcups's own calls, so ours stay in this namespace.
namespace zorv {

// True for the six whitespace bytes: space, tab, line feed, vertical tab, form feed, return.
inline bool is_cups_space(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// Compares two texts, folding only A-Z; returns -1, 0 or 1 (no failure value).
int _cups_strcasecmp(const char *s, const char *t);
// As _cups_strcasecmp over at most n byte pairs; returns -1, 0 or 1 (0 when n is 0).
int _cups_strncasecmp(const char *s, const char *t, size_t n);
// Copies src forward byte by byte, so dst may lie at or before src in the same buffer; no
// failure value.
void _cups_strcpy(char *dst, const char *src);

} // namespace zorv
