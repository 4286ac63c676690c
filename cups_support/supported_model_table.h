#pragma once

#include <cstddef>

#include "cups_support/supported_model_s.h"

constexpr size_t SUPPORTED_MODEL_COUNT = 97;

// The printers the service handles; built in, never changed at run time.
extern const supported_model_s supported_model_table[];

// True when some row's model_name equals model_name byte for byte; false otherwise, also for
// a null or empty name.
bool is_supported_model(const char *model_name);
