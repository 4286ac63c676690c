/*
 * Reads back what the logger wrote to a file from a given point on. The constructor notes the
 * current size of the file, and lines() starts there and reduces each line to its level and
 * message, so set_file has to come before the first capture.
 */
#include "log_capture.h"

#include <fstream>
#include <sstream>

std::string LogCapture::file_;

void LogCapture::set_file(const std::string &file) {
    file_ = file;
}

namespace {
// Opening at the end makes tellg return the size; a file that cannot be opened counts as empty.
std::streamoff file_size(const std::string &file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// "[date time] [logger] [level] message" becomes "level message".
std::string level_and_message(const std::string &line) {
    // For "[d] [n] [info] hi" the marks are found at 2, 6 and 13, which gives "info hi". A line of
    // another shape is kept as "unparsed ...", so that it shows up in a comparison.
    const auto date_end = line.find("] [");
    const auto name_end = line.find("] [", date_end + 3);
    const auto level_end = line.find("] ", name_end + 3);
    if (date_end == std::string::npos || name_end == std::string::npos ||
        level_end == std::string::npos)
        return "unparsed " + line;
    return line.substr(name_end + 3, level_end - name_end - 3) + " " + line.substr(level_end + 2);
}
} // namespace

LogCapture::LogCapture() : start_(file_size(file_)) {}

std::vector<std::string> LogCapture::lines() const {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(start_);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);)
        result.push_back(level_and_message(line));
    return result;
}
