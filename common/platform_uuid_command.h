#pragma once

// The shell command whose standard output is this machine's platform UUID and a line feed.
// Defined once per platform, each in a file of its own so that a test can link its own
// definition in place of it; never fails.
const char *platform_uuid_command();
