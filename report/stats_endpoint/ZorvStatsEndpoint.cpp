/*
 * Returns the base URI compiled in through the ZORV_STATS_BASE_URI macro.
 */
#include "report/ZorvStatsEndpoint.h"

const char *zorv_stats_base_uri() {
    return ZORV_STATS_BASE_URI;
}
