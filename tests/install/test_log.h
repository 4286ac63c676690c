#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Points the service's logger, at trace level, at a private file for the whole test process and
// reads back what was written.
class test_log {
  public:
    // Once per process; later calls do nothing.
    static void start();
    // Where the next line will start.
    static size_t end();
    // The messages logged at level ("trace", "error", ...) since offset, without the prefix.
    static std::vector<std::string> messages_since(size_t offset, const std::string &level);
};
