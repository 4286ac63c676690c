#pragma once

#include <string>

// The statistics endpoint of the report tests: whatever server the test has started.
extern std::string g_test_stats_base_uri;
