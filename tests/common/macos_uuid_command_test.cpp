#include <cstring>

#include <gtest/gtest.h>

#include "common/platform_uuid_command.h"

// This command cannot run here, so its bytes are pinned: awk must split at double quotes.
TEST(MacosUuidCommand, IsTheIoregPipelineByteForByte) {
    const char *command = platform_uuid_command();
    const char expected[] = {"ioreg -d2 -c IOPlatformExpertDevice | awk -F\\\" "
                             "'/IOPlatformUUID/{print $(NF-1)}'"};
    EXPECT_EQ(strlen(command), 80u);
    EXPECT_STREQ(command, expected);
    EXPECT_NE(strstr(command, "-F\\\" '"), nullptr);
}
