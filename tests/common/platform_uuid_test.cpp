#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/ZorvUtils.h"

namespace {

// Runs a shell pipeline here, independent of the code under test; empty on failure.
std::string shell_output(const char *command) {
    std::string text;
    if (FILE *p = popen(command, "r")) {
        char buf[256];
        while (fgets(buf, sizeof(buf), p))
            text += buf;
        pclose(p);
    }
    return text;
}

// This machine's own UUID source, digested by coreutils rather than by libcrypto.
TEST(PlatformUuidCommand, MachineIdIsTheDigestOfThisMachinesLowerCasedUuid) {
    const std::string expected = shell_output(
        "{ cat /sys/class/dmi/id/product_uuid 2>/dev/null || cat /etc/machine-id; } | head -n 1 "
        "| tr -d '\\n' | tr A-Z a-z | sha256sum | cut -c1-64");
    ASSERT_EQ(expected.size(), 65u) << "no UUID source on this machine";
    const std::string id = ZorvUtils::read_machine_id();
    EXPECT_EQ(id, expected.substr(0, 64));
    EXPECT_NE(id, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
        << "the platform command printed nothing";
}

} // namespace
