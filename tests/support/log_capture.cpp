/*
 * Gives the process's logger one file in a temporary folder and reads it back as parsed records. A
 * capture stores only the file's size at its construction; lines() rereads the file from that
 * offset, joins continuation lines to their record and splits off level and message. The other
 * queries filter a fresh result of lines(), so they also see records written since the previous
 * call.
 */
#include "log_capture.h"

#include <cctype>

#include "common/ZorvLogger.h"
#include "temp_dir.h"

const std::string &log_capture::file() {
    // Static, so the folder lasts until the program exits and the logger is configured once,
    // however often this is called.
    static const TempDir dir;
    static const std::string path = [] {
        const std::string file = dir / "service.log";
        ZorvLogger::setLoggerAttribute(1, 0, 1, file);
        return file;
    }();
    return path;
}

namespace {

// A record begins with its "[date time]" at the start of a line; a value may hold line feeds.
bool starts_record(const std::string &line) {
    // The digit is required so that a continuation line such as "[error] x" stays part of its
    // record.
    return line.size() > 1 && line[0] == '[' && std::isdigit(static_cast<unsigned char>(line[1]));
}

// "[time] [name] [level] message": the level and the message.
log_line parse_record(const std::string &record) {
    log_line out;
    size_t pos = 0;
    for (int group = 0; group < 3; ++group) {
        const size_t open = record.find('[', pos);
        const size_t close = record.find(']', open);
        // With fewer than three bracketed groups the whole record becomes the message and the
        // level stays empty.
        if (open == std::string::npos || close == std::string::npos)
            return {"", record};
        if (group == 2)
            out.level = record.substr(open + 1, close - open - 1);
        pos = close + 1;
    }
    // Drops one space at most, so a message keeps its own further indentation; with nothing after
    // the third group the message is empty.
    out.message = record.substr(pos < record.size() && record[pos] == ' ' ? pos + 1 : pos);
    return out;
}

} // namespace

log_capture::log_capture() : start_(read_file(file()).size()) {}

std::vector<log_line> log_capture::lines() const {
    const std::string text = read_file(file());
    std::vector<std::string> records;
    for (size_t pos = start_; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        // The first line opens a record even without a time stamp, so back() is never called on an
        // empty vector.
        if (records.empty() || starts_record(line))
            records.push_back(line);
        else
            records.back() += "\n" + line;
        pos = end + 1;
    }
    std::vector<log_line> out;
    for (const std::string &record : records)
        out.push_back(parse_record(record));
    return out;
}

std::vector<std::string> log_capture::messages() const {
    std::vector<std::string> out;
    for (const log_line &l : lines())
        out.push_back(l.message);
    return out;
}

std::vector<std::string> log_capture::messages(const std::string &level) const {
    std::vector<std::string> out;
    for (const log_line &l : lines())
        if (l.level == level)
            out.push_back(l.message);
    return out;
}

bool log_capture::has(const std::string &message) const {
    for (const log_line &l : lines())
        if (l.message == message)
            return true;
    return false;
}

int log_capture::count_prefix(const std::string &prefix) const {
    int n = 0;
    // A message shorter than the prefix does not match; an empty prefix counts every record.
    for (const log_line &l : lines())
        if (l.message.compare(0, prefix.size(), prefix) == 0)
            ++n;
    return n;
}
