#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "log_line.h"

// The service log of this test process, in a private file at trace level. A capture reads the
// records written since it was made, so each test sees only its own.
class log_capture {
  public:
    // The file; the first call points the logger at it, so make it before the logger is made.
    // Throws std::runtime_error when its folder cannot be made.
    static const std::string &file();

    log_capture();
    // The records since the capture; a message may hold line feeds. A record without the
    // "[time] [name] [level] " prefix has an empty level and the whole text as its message.
    std::vector<log_line> lines() const;
    // Their messages, of every level or of one ("trace", "error", ...).
    std::vector<std::string> messages() const;
    std::vector<std::string> messages(const std::string &level) const;
    // True when some record since the capture has exactly this message.
    bool has(const std::string &message) const;
    // How many records since the capture have a message that begins with this text.
    int count_prefix(const std::string &prefix) const;

  private:
    size_t start_;
};
