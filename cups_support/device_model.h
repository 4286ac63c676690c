#pragma once

#include <cstddef>

constexpr size_t MODEL_NAME_SIZE = 256;

// Copies the device ID's "MODEL" (else "MDL") value into model (model_size bytes,
// MODEL_NAME_SIZE by design). No failure value: model holds the empty text without either key.
void get_device_model(const char *device_id, char *model, size_t model_size);
