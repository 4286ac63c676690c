/*
 * Loads the whole log file afresh on each call and cuts it into lines; the count and prefix
 * searches run over that result, and the waits repeat a search until it succeeds or time runs out.
 * Nothing is kept between calls, so messages from before a wait began count too.
 */
#include "service_log.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace {

template <typename Pred> bool poll_until(Pred pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tried before the clock is read, so a zero timeout still gets one try.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

std::vector<service_log::line> service_log::lines() {
    std::ifstream in(kFile, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();

    std::vector<line> out;
    size_t start = 0;
    // Text after the last line feed is left out, so a half-written record is not returned until
    // its line feed arrives.
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
        line l;
        l.text = all.substr(start, nl - start);
        // "[date time] [name] [level] message"
        const size_t name = l.text.find("] [");
        const size_t level = name == std::string::npos ? name : l.text.find("] [", name + 3);
        // In "[d t] [n] [info] hi" the marks are found at 4, 8 and 15, giving level "info" and
        // message "hi".
        const size_t msg = level == std::string::npos ? level : l.text.find("] ", level + 3);
        if (msg != std::string::npos) {
            l.level = l.text.substr(level + 3, msg - level - 3);
            l.message = l.text.substr(msg + 2);
        }
        out.push_back(std::move(l));
    }
    return out;
}

int service_log::count(const std::string &message) {
    int n = 0;
    for (const line &l : lines())
        n += l.message == message;
    return n;
}

std::vector<std::string> service_log::starting_with(const std::string &prefix) {
    std::vector<std::string> out;
    for (const line &l : lines())
        if (l.message.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l.message);
    return out;
}

bool service_log::wait_for(const std::string &message, std::chrono::milliseconds timeout, int n) {
    return poll_until([&] { return count(message) >= n; }, timeout);
}

bool service_log::wait_for_prefix(const std::string &prefix, std::chrono::milliseconds timeout) {
    return poll_until([&] { return !starting_with(prefix).empty(); }, timeout);
}
