#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "fixed_paths_lock.h"

// The service's log file as the tests read it: each line split into its level and message
// (what follows the logger's "[date time] [name] [level] " prefix).
class service_log {
  public:
    static constexpr const char *kDir = fixed_paths_lock::kLogDir;
    static constexpr const char *kFile = "/tmp/zorv-prt-drv-service/zorv-prt-drv-service.log";

    struct line {
        std::string level; // "trace", "info", "warning", "error", ...
        std::string message;
        std::string text; // the whole line
    };

    // Every complete line written so far; empty while the file does not exist.
    static std::vector<line> lines();
    // The messages that equal `message`.
    static int count(const std::string &message);
    // The messages that begin with `prefix`, in order.
    static std::vector<std::string> starting_with(const std::string &prefix);
    // Waits until `count(message) >= n`; false when the time runs out first.
    static bool wait_for(const std::string &message, std::chrono::milliseconds timeout, int n = 1);
    // Waits until some message begins with `prefix`; false when the time runs out first.
    static bool wait_for_prefix(const std::string &prefix, std::chrono::milliseconds timeout);
};
