#include "soak_session.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

const char *const kCallback = "usb_io_ctrl::hotplug_callback";
const char *const kClose = "usb_io_ctrl::close_device";
const char *const kReset = "usb_io_ctrl::driver_install_thread:printer driver uninstall";

// Bulk IN and OUT like a printer, but of the storage class.
usb_harness::device_spec storage_spec(const std::string &sysfs_name) {
    usb_harness::device_spec d;
    d.sysfs_name = sysfs_name;
    d.vendor_id = 0x0781;
    d.product_id = 0x5567;
    usb_harness::altsetting_spec bulk_only;
    bulk_only.interface_class = 8;
    bulk_only.interface_subclass = 6;
    bulk_only.interface_protocol = 0x50;
    bulk_only.endpoints = {{0x01, 2, 512, 0}, {0x81, 2, 512, 0}};
    usb_harness::config_spec c;
    c.interfaces.push_back({0, {bulk_only}});
    d.configs.push_back(c);
    return d;
}

} // namespace

soak_session::soak_session(e2e_world &world) : world_(world) {}

pid_t soak_session::pid() const {
    return world_.service()->pid();
}

std::optional<proc_sample> soak_session::sample() const {
    return proc_sample::of(pid());
}

std::shared_ptr<usb_harness::emulated_device>
soak_session::install(const soak_printer &printer, std::chrono::milliseconds queue_delay,
                      const std::function<bool()> &during) {
    const int resets = service_log::count(kReset);
    auto device = world_.plug_printer(printer.spec, printer.device_id, printer.queue, queue_delay);
    if (during && (!service_log::wait_for(kReset, 10s, resets + 1) || !during()))
        return nullptr;
    // The longest road: a 10 s wait of a late arrival, then ten looks a second apart.
    if (!service_log::wait_for(kClose, 30s, closes_ + 1))
        return nullptr;
    ++closes_;
    const bool ended = wait_for_thread_end();
    world_.bed().remove_device(device);
    const bool removed = e2e_world::remove_queue(printer.queue.name);
    return ended && removed ? device : nullptr;
}

// The thread closes the printer, then gives back its device reference and the slot, and ends;
// an arrival before that would wait for it. Its end shows in the thread count.
bool soak_session::wait_for_thread_end() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    if (idle_threads_ < 0) {
        // The first installation also starts the HTTP library's threads: wait for a count that
        // holds still.
        int last = -1;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(300ms);
            const std::optional<proc_sample> now = sample();
            if (!now)
                return false;
            if (now->threads == last) {
                idle_threads_ = last;
                return true;
            }
            last = now->threads;
        }
        return false;
    }
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<proc_sample> now = sample();
        if (!now)
            return false;
        if (now->threads <= idle_threads_)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool soak_session::cycle_non_printers(int n) {
    const int seen = service_log::count(kCallback);
    std::vector<std::shared_ptr<usb_harness::emulated_device>> devices;
    for (int i = 0; i < n; ++i, ++non_printers_) {
        // Buses 3 to 6, so that no bus runs out of device addresses.
        const std::string name =
            std::to_string(3 + non_printers_ % 4) + "-" + std::to_string(i % 15 + 1);
        switch (non_printers_ % 3) {
        case 0:
            devices.push_back(world_.bed().add_device(
                usb_harness::vendor_device_spec(0x1111, 0x3000 + non_printers_ % 0x100, name)));
            break;
        case 1:
            devices.push_back(world_.bed().add_device(usb_harness::keyboard_spec(name)));
            break;
        default:
            devices.push_back(world_.bed().add_device(storage_spec(name)));
        }
    }
    if (!service_log::wait_for(kCallback, 10s, seen + n))
        return false;
    for (const auto &d : devices)
        world_.bed().remove_device(d);
    return service_log::wait_for(kCallback, 10s, seen + 2 * n);
}
