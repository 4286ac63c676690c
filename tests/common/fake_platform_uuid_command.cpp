/*
 * Lets a test choose the command at run time through gFakeUuidCommand.
 */
#include "fake_platform_uuid_command.h"

#include "common/platform_uuid_command.h"

std::string gFakeUuidCommand = "true";

const char *platform_uuid_command() {
    return gFakeUuidCommand.c_str();
}
