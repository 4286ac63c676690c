#include "common/platform_uuid_command.h"

// Machines without DMI (most virtual ones) still carry the systemd machine id.
const char *platform_uuid_command() {
    return "cat /sys/class/dmi/id/product_uuid 2>/dev/null || cat /etc/machine-id";
}
