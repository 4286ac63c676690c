#include "common/platform_uuid_command.h"

// awk splits at double quotes, so the last-but-one field is the property's value.
const char *platform_uuid_command() {
    return "ioreg -d2 -c IOPlatformExpertDevice | awk -F\\\" '/IOPlatformUUID/{print $(NF-1)}'";
}
