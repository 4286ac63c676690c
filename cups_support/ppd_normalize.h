#pragma once

#include <cstddef>

namespace zorv {

// Rewrites a make-and-model text so it begins with the maker's usual short name, into buffer
// (at most size - 1 bytes and a NUL). Returns buffer, or NULL when the result is empty (buffer
// then holds the empty text) or when text or buffer is null or size is 0.
char *_ppdNormalizeMakeAndModel(const char *make_and_model, char *buffer, size_t size);

} // namespace zorv
