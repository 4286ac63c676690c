/*
 * Sends the logger's output to a file in a new temporary directory, then reads it back from an
 * offset and splits it into records. A test takes end() as a mark, acts, and passes the mark to
 * messages_since(). start() must come first, as it sets the path the others read.
 */
#include "test_log.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include "common/ZorvLogger.h"

namespace {

std::string g_log_file;

std::string read_log() {
    std::ifstream in(g_log_file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

void test_log::start() {
    if (!g_log_file.empty())
        return;
    char dir[] = "/tmp/zorv-install-test.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        throw std::runtime_error("test_log: mkdtemp failed");
    g_log_file = std::string(dir) + "/test.log";
    ZorvLogger::setLoggerAttribute(1, 0, 1, g_log_file);
    // The file goes first because rmdir removes only an empty directory.
    std::atexit([] {
        std::remove(g_log_file.c_str());
        rmdir(g_log_file.substr(0, g_log_file.rfind('/')).c_str());
    });
}

size_t test_log::end() {
    return read_log().size();
}

// A record begins with its "[date time]" at the start of a line; a value may hold line feeds.
std::vector<std::string> test_log::messages_since(size_t offset, const std::string &level) {
    const std::string text = read_log().substr(offset);
    std::vector<size_t> starts;
    for (size_t pos = 0; pos + 1 < text.size(); ++pos)
        if ((pos == 0 || text[pos - 1] == '\n') && text[pos] == '[' &&
            std::isdigit(static_cast<unsigned char>(text[pos + 1])))
            starts.push_back(pos);
    const std::string tag = "[" + level + "] ";
    std::vector<std::string> messages;
    for (size_t i = 0; i < starts.size(); ++i) {
        // Drops the line feed that closes the record: with starts at 0 and 30, the first record is
        // bytes 0 to 28. The last one loses its final byte likewise.
        const size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size() - 1;
        const std::string record = text.substr(starts[i], end - starts[i]);
        const size_t at = record.find(tag);
        if (at != std::string::npos)
            messages.push_back(record.substr(at + tag.size()));
    }
    return messages;
}
