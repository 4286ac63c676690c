#pragma once

#include <string>

// One record of the service log: its level name and its message.
struct log_line {
    std::string level;
    std::string message;
};
