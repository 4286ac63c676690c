#include "usb_access_support.h"

#include <cstring>
#include <fstream>

#include "common/ZorvLogger.h"

namespace {

// One log file per test process, set before the first message creates the logger.
const std::string &log_path() {
    static const std::string path = [] {
        const std::string file = usb_harness::make_private_dir("usb_access") + "/service.log";
        ZorvLogger::setLoggerAttribute(1, 0, 1, file);
        return file;
    }();
    return path;
}

size_t file_size(const std::string &path) {
    return usb_harness::read_text_file(path).size();
}

// "[time] [name] [level] message": the level and the message.
log_line parse_line(const std::string &line) {
    log_line out;
    size_t pos = 0;
    for (int group = 0; group < 3; ++group) {
        const size_t open = line.find('[', pos);
        const size_t close = line.find(']', open);
        if (open == std::string::npos || close == std::string::npos)
            return {"", line};
        if (group == 2)
            out.level = line.substr(open + 1, close - open - 1);
        pos = close + 1;
    }
    out.message = line.substr(pos < line.size() && line[pos] == ' ' ? pos + 1 : pos);
    return out;
}

} // namespace

log_capture::log_capture() : start_(file_size(log_path())) {}

std::vector<log_line> log_capture::lines() const {
    const std::string text = usb_harness::read_text_file(log_path());
    std::vector<log_line> out;
    size_t pos = start_;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(parse_line(text.substr(pos, end - pos)));
        pos = end + 1;
    }
    return out;
}

std::vector<std::string> log_capture::messages() const {
    std::vector<std::string> out;
    for (const log_line &l : lines())
        out.push_back(l.message);
    return out;
}

bool log_capture::has(const std::string &message) const {
    for (const log_line &l : lines())
        if (l.message == message)
            return true;
    return false;
}

int log_capture::count_prefix(const std::string &prefix) const {
    int n = 0;
    for (const log_line &l : lines())
        if (l.message.compare(0, prefix.size(), prefix) == 0)
            ++n;
    return n;
}

usb_io_ctrl &usb_access_test::ctrl() {
    log_path();
    if (!ctrl_)
        ctrl_ = std::make_unique<usb_io_ctrl>();
    return *ctrl_;
}

libusb_device *usb_access_test::find(const std::shared_ptr<usb_harness::emulated_device> &device) {
    ctrl();
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    libusb_device *found = nullptr;
    for (ssize_t i = 0; i < n; ++i)
        if (libusb_get_bus_number(list[i]) == device->busnum() &&
            libusb_get_device_address(list[i]) == device->devnum())
            found = list[i];
    // The context keeps its own reference while the device is attached.
    if (n >= 0)
        libusb_free_device_list(list, 1);
    return found;
}

int usb_access_test::search(libusb_device *device, user_device_s *record) {
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(device, &desc) != 0)
        return -1;
    memset(record, 0, sizeof(*record));
    record->vendor_id = desc.idVendor;
    record->product_id = desc.idProduct;
    record->interface_class = 7;
    record->interface_subclass = 1;
    record->transfer_type = LIBUSB_TRANSFER_TYPE_BULK;
    record->device = device;
    return ctrl().get_device_endpoint(&desc, record);
}

usb_printer_s usb_access_test::printer_record(libusb_device *device) {
    user_device_s record;
    usb_printer_s printer;
    memset(&printer, 0, sizeof(printer));
    EXPECT_EQ(search(device, &record), 0);
    printer.device = device;
    printer.config_index = record.config_index;
    printer.interface_index = record.interface_index;
    printer.protocol = record.protocol;
    return printer;
}
