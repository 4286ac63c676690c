#pragma once

// One printer the service handles. Only model_name is ever compared; the ids are carried as
// data.
struct supported_model_s {
    unsigned int vendor_id;  // 16-bit USB vendor id
    unsigned int product_id; // 16-bit USB product id
    const char *model_name;  // exactly as the printer reports it under "MODEL" or "MDL"
};
