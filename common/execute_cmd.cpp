#include "common/execute_cmd.h"

#include <cstdio>
#include <cstring>

#include "common/ZorvLogger.h"

namespace {
constexpr std::size_t kCommandBufferSize = 1024;
constexpr std::size_t kLineBufferSize = 1024;
// Reading stops once this much text has been collected.
constexpr std::size_t kCollectLimit = 1025;
} // namespace

bool execute_cmd(const char *cmd, char *result, std::size_t capacity) {
    if (cmd == nullptr || result == nullptr || capacity == 0)
        return false;
    std::size_t length = strnlen(result, capacity);
    if (length == capacity)
        return false;

    // A longer command would run cut short, as some other command: refuse it instead.
    char command[kCommandBufferSize] = {};
    if (strlen(cmd) >= sizeof(command)) {
        ZLOG_ERROR("ZorvUtils::execute_cmd:popen {0} error", cmd);
        return false;
    }
    memcpy(command, cmd, strlen(cmd));

    FILE *stream = popen(command, "r");
    if (stream == nullptr) {
        ZLOG_ERROR("ZorvUtils::execute_cmd:popen {0} error", command);
        return false;
    }

    char line[kLineBufferSize] = {};
    while (fgets(line, sizeof(line), stream) != nullptr) {
        const std::size_t piece = strlen(line);
        const std::size_t room = capacity - 1 - length;
        const std::size_t taken = piece < room ? piece : room;
        memcpy(result + length, line, taken);
        length += taken;
        result[length] = '\0';
        if (taken < piece || length >= kCollectLimit)
            break;
    }
    // Normally the closing line feed; dropped whatever it is.
    if (length > 0)
        result[length - 1] = '\0';

    pclose(stream);
    return true;
}
