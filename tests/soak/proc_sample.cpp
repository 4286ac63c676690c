#include "proc_sample.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Entries of a /proc folder; -1 when it cannot be read.
int count_entries(const std::string &dir) {
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

std::string read_all(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

std::optional<proc_sample> proc_sample::of(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    proc_sample s;
    s.threads = count_entries(base + "/task");
    s.descriptors = count_entries(base + "/fd");

    // The name in parentheses may hold blanks; the fields counted here follow its last ')'.
    const std::string stat = read_all(base + "/stat");
    const size_t close = stat.rfind(')');
    if (s.threads < 0 || s.descriptors < 0 || close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = -1, stime = -1;
    // Field 3 (state) is the first after the name; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            utime = std::stoll(field);
        else if (number == 15)
            stime = std::stoll(field);
    }
    if (utime < 0 || stime < 0)
        return std::nullopt;
    s.cpu_ms = (utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK);

    std::istringstream status(read_all(base + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            s.rss_kib = std::stol(line.substr(6));
    if (s.rss_kib <= 0)
        return std::nullopt;
    return s;
}

std::string proc_sample::describe() const {
    return "threads=" + std::to_string(threads) + " fds=" + std::to_string(descriptors) +
           " VmRSS=" + std::to_string(rss_kib) + " kB cpu=" + std::to_string(cpu_ms) + " ms";
}
