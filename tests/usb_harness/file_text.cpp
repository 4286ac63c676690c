/*
 * Small helpers for tests that read files, wait for a condition or need a scratch folder.
 */
#include "file_text.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace usb_harness {

std::string read_text_file(const std::string &path) {
    // Binary mode keeps the bytes as they are. A failed open leaves the stream empty, so the
    // result is an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::istringstream in(read_text_file(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool wait_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // Asks once more after the deadline, since the condition may have come true during the
        // last sleep. Even a zero timeout therefore checks pred.
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string make_private_dir(const std::string &prefix) {
    std::string templ = "/tmp/" + prefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    return buf.data();
}

} // namespace usb_harness
