/*
 * Builds the emulated printers of a soak run from an index. Both factories go through make(),
 * which derives the USB spec, device ID and URI from the same model and serial number, and then
 * add the queue, whose URI is the printer's own. Indexes are not checked here.
 */
#include "soak_printer.h"

#include <cstdio>

namespace {

struct model_row {
    uint16_t product_id;
    const char *name;
};

// Rows of the supported-model table whose names need no escaping in a URI.
constexpr model_row kModels[soak_printer::kInstallable] = {
    {0x0101, "ZL-110"}, {0x0102, "ZL-120"}, {0x0103, "ZL-130"}, {0x0104, "ZL-140"},
    {0x0105, "ZL-150"}, {0x0106, "ZL-210"}, {0x0107, "ZL-220"}, {0x0108, "ZL-230"},
    {0x0109, "ZL-240"}, {0x010a, "ZL-310"}, {0x010b, "ZL-320"}, {0x010c, "ZL-330"},
    {0x010d, "ZL-340"}, {0x010e, "ZL-410"}, {0x010f, "ZL-420"}, {0x0110, "ZL-430"},
    {0x0111, "ZL-440"}, {0x0112, "ZL-460"}, {0x0113, "ZL-480"}, {0x011b, "ZL3"},
};

soak_printer make(uint16_t product_id, const std::string &model, const std::string &sysfs_name,
                  const std::string &serial) {
    soak_printer p;
    p.spec = usb_harness::printer_spec(0x5a0e, product_id, sysfs_name, serial);
    p.model = model;
    // The serial number comes from the string descriptor.
    p.device_id = "MFG:Zorv;CMD:ZPL;MDL:" + model + ";CLS:PRINTER;";
    p.device_uri = "usb://Zorv/" + model + "?serial=" + serial;
    return p;
}

// Pads to two digits, 3 giving "03", so serial numbers and queue names keep one length up to 99.
std::string two_digits(int i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", i);
    return buf;
}

} // namespace

// Nothing is escaped, so model and description must hold no quotes or backslashes.
std::string soak_printer::command() const {
    return "{\"cmdType\":\"drvInstall\",\"modelName\":\"" + model + "\",\"printerName\":\"" +
           queue.description + "\",\"result\":0}";
}

soak_printer soak_printer::installable(int i) {
    // Printer 17 is a ZL-460 on port 17 % 15 + 1 = 3, which printer 2 also uses, so the two cannot
    // be plugged in together.
    soak_printer p = make(kModels[i].product_id, kModels[i].name, "1-" + std::to_string(i % 15 + 1),
                          "SOAK00" + two_digits(i));
    p.queue = {"Soak-" + two_digits(i), p.device_uri,
               "Soak " + p.model + " at desk " + std::to_string(i)};
    return p;
}

soak_printer soak_printer::latecomer(int i) {
    soak_printer p =
        make(0x011c, "ZL4", "7-" + std::to_string(i % 15 + 1), "LATE00" + two_digits(i));
    p.queue = {"Late-" + two_digits(i), p.device_uri, "Late ZL4 " + std::to_string(i)};
    return p;
}
