#pragma once

// Base URI of the statistics endpoint ("http://HOST/open/api/"), fixed when the program is
// built: the service links report/stats_endpoint, a test its own. Never null.
const char *zorv_stats_base_uri();
