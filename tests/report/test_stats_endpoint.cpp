/*
 * Hands out the base URI a test has set; the pointer holds only until that string changes.
 */
#include "test_stats_endpoint.h"

#include "report/ZorvStatsEndpoint.h"

std::string g_test_stats_base_uri;

const char *zorv_stats_base_uri() {
    return g_test_stats_base_uri.c_str();
}
