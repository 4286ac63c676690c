/*
 * Picks the model name out of a device ID by parsing it into CUPS options, preferring the long key
 * to the short one and cutting the value to fit the caller's buffer.
 */
#include "cups_support/device_model.h"

#include <cstring>

#include <cups/cups.h>

#include "cups_support/cups_1284_values.h"

void get_device_model(const char *device_id, char *model, size_t model_size) {
    if (model == nullptr || model_size == 0)
        return;
    model[0] = '\0';

    cups_option_t *values = nullptr;
    int count = zorv::_cupsGet1284Values(device_id, &values);
    const char *value = cupsGetOption("MODEL", count, values);
    if (value == nullptr)
        value = cupsGetOption("MDL", count, values);
    if (value != nullptr) {
        size_t length = std::strlen(value);
        if (length > model_size - 1)
            length = model_size - 1;
        std::memcpy(model, value, length);
        model[length] = '\0';
    }
    // value points into this array, so it is freed only after the copy.
    cupsFreeOptions(count, values);
}
