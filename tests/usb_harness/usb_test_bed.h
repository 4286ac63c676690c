#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <umockdev.h>

#include "emulated_device.h"
#include "usb_device_description.h"

namespace usb_harness {

// A umockdev test bed with emulated USB devices, served on a thread of its own.
// Create it before libusb_init (in this process or in a child started afterwards): the
// constructor sets UMOCKDEV_DIR, which the preload library of umockdev-wrapper follows.
// One test bed per process at a time: it serves its ioctls in the GLib default main context,
// which it iterates on its own thread; the test must not iterate that context itself.
class usb_test_bed {
  public:
    usb_test_bed();
    ~usb_test_bed();
    usb_test_bed(const usb_test_bed &) = delete;
    usb_test_bed &operator=(const usb_test_bed &) = delete;

    // Adds the device as a hotplug arrival ("add" uevent). For a nested sysfs name the hubs
    // above it are added first unless present. `prepare` sets the device's behaviour before it
    // appears, so code reacting to the arrival already sees it. Aborts the test program on a
    // umockdev error.
    std::shared_ptr<emulated_device>
    add_device(const device_spec &spec,
               const std::function<void(emulated_device &)> &prepare = nullptr);
    // Removes the device as a hotplug departure ("remove" uevent, then its sysfs entry and
    // node); handles still open on it get ENODEV from then on. Remove the devices behind a hub
    // before the hub.
    void remove_device(const std::shared_ptr<emulated_device> &device);
    // The present device with this sysfs name, or null.
    std::shared_ptr<emulated_device> device(const std::string &sysfs_name) const;
    // The test bed's root folder (what UMOCKDEV_DIR names).
    const std::string &root_dir() const { return root_dir_; }

    // Runs fn on the serving thread and waits for it.
    void run_on_loop(const std::function<void()> &fn);

  private:
    struct entry {
        std::shared_ptr<emulated_device> device;
        UMockdevIoctlBase *handler;
    };
    std::shared_ptr<emulated_device>
    add_on_loop(const device_spec &spec,
                const std::function<void(emulated_device &)> &prepare = nullptr);
    void post_hook(std::function<void()> hook);

    UMockdevTestbed *bed_ = nullptr;
    std::string root_dir_;
    std::atomic<bool> quit_{false};
    std::thread loop_thread_;

    mutable std::mutex devices_mutex_;
    std::map<std::string, entry> devices_; // by sysfs name
    std::vector<entry> removed_;           // kept until the end: open handles may still ask
    std::map<int, int> next_devnum_;

    std::mutex hooks_mutex_;
    std::condition_variable hooks_cv_;
    std::deque<std::function<void()>> hooks_;
    bool hooks_quit_ = false;
    std::thread hook_thread_;
};

} // namespace usb_harness
