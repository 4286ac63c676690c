#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// A broken promise is a crash, so libFuzzer keeps the input that shows it.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// The bytes as a NUL-terminated text in an allocation of exactly its length and the NUL, so
// AddressSanitizer sees any read past the end; an embedded NUL ends the text early, as it
// would in the service's buffers.
inline std::unique_ptr<char[]> fuzz_text(const uint8_t *data, size_t size) {
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size > 0)
        std::memcpy(text.get(), data, size);
    text[size] = '\0';
    return text;
}

inline bool fuzz_is_space(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}
