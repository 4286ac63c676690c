#pragma once

// The shell command whose standard output is this machine's platform UUID and a line feed.
// Defined once per platform; never fails.
const char *platform_uuid_command();
