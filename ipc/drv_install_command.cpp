#include "ipc/drv_install_command.h"

#include <cpprest/json.h>

std::string make_drv_install_command(const std::string &model_name,
                                     const std::string &printer_name) {
    // An unordered object: the library keeps its members sorted by key, which is the order the
    // control process is sent.
    web::json::value command = web::json::value::object();
    command["cmdType"] = web::json::value::string("drvInstall");
    command["modelName"] = web::json::value::string(model_name);
    command["printerName"] = web::json::value::string(printer_name);
    command["result"] = web::json::value::number(0);
    return command.serialize();
}
