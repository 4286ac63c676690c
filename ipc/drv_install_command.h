#pragma once

#include <string>

// The compact JSON text of the "drvInstall" command for the control process: members sorted by
// key, strings escaped, every byte of 0x80 and above copied unchanged. Never fails.
std::string make_drv_install_command(const std::string &model_name,
                                     const std::string &printer_name);
