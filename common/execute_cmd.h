#pragma once

#include <cstddef>

// Runs `cmd` through the shell and appends its standard output to the NUL-terminated text in
// `result`, a buffer of `capacity` bytes; the text is cut at capacity - 1 characters. Returns
// false, leaving `result` as it was, when the command cannot be started or does not fit the
// 1024-byte command buffer, or when `result` holds no NUL-terminated text within `capacity`.
bool execute_cmd(const char *cmd, char *result, std::size_t capacity);
