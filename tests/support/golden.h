/*
 * Builds a gtest result for two byte strings; a failure carries both sizes and hex rows of sixteen
 * bytes, so unprintable bytes stay visible.
 */
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

// Byte-exact comparison that shows both sides as a hex dump when they differ.
inline std::string hex_dump(const std::string &bytes) {
    std::string out;
    char line[8];
    for (size_t i = 0; i < bytes.size(); i++) {
        // The cast keeps a byte such as 0xff from being sign-extended to ffffffff where char is
        // signed.
        std::snprintf(line, sizeof(line), "%02x", static_cast<unsigned char>(bytes[i]));
        // Byte 0 gets no separator, bytes 16, 32 and so on start a new row, and the others follow
        // a space.
        out += (i % 16 == 0) ? (i == 0 ? "" : "\n") : " ";
        out += line;
    }
    return out.empty() ? "(empty)" : out;
}

inline ::testing::AssertionResult golden_equal(const std::string &actual,
                                               const std::string &expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\nexpected (" << expected.size() << " bytes):\n"
           << hex_dump(expected) << "\nactual (" << actual.size() << " bytes):\n"
           << hex_dump(actual);
}
