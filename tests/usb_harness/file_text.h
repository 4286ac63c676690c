#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace usb_harness {

// The whole file; empty when it cannot be read.
std::string read_text_file(const std::string &path);
// The lines of the file (without line feeds).
std::vector<std::string> read_lines(const std::string &path);
// Polls pred every 10 ms until it holds or the timeout passes; its last result.
bool wait_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout);
// A fresh private folder (mkdtemp, mode 0700) under /tmp; aborts when it cannot be made.
std::string make_private_dir(const std::string &prefix);

} // namespace usb_harness
