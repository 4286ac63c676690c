#pragma once

// The end-to-end and soak tests include the golden comparison by this path.
#include "../support/golden.h"
