/*
 * Runs a umockdev test bed on two threads: one iterates the GLib default context and answers
 * ioctls, the other runs the tests' hooks, which may block or call back into the bed. Adding and
 * removing are handed to the loop thread through run_on_loop, which waits for them, so the
 * umockdev objects are used on that thread alone. A device starts in devices_ and moves to
 * removed_ when unplugged. It stays there with its handler until the destructor, because a handle
 * still open may send ioctls. The device maps and the hook queue each have their own mutex.
 */
#include "usb_test_bed.h"

#include <cstdio>
#include <cstdlib>
#include <future>

namespace usb_harness {

namespace {
// user_data is a plain pointer to the device. It stays valid because devices_ or removed_ holds
// the device together with its handler until the bed is destroyed.
gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user_data) {
    return static_cast<emulated_device *>(user_data)->handle_ioctl(client);
}

// The source must run just once: data points into the stack frame of run_on_loop, which is gone
// soon after the task has finished.
gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()> *>(data))();
    return G_SOURCE_REMOVE;
}

[[noreturn]] void die(const char *what, GError *error) {
    std::fprintf(stderr, "usb_test_bed: %s: %s\n", what, error ? error->message : "failed");
    std::abort();
}

// Two lower-case digits per byte, high half first: 0x1F becomes "1f".
std::string hex(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
} // namespace

usb_test_bed::usb_test_bed() {
    loop_thread_ = std::thread([this] {
        GMainContext *ctx = g_main_context_default();
        // Iterating needs ownership of the context, so the thread retries until any other owner
        // lets go, then keeps it until it quits.
        while (!g_main_context_acquire(ctx))
            std::this_thread::yield();
        // TRUE blocks until a source is ready. The destructor therefore sets quit_ from a task on
        // this loop, which ends the wait and lets the condition be read again.
        while (!quit_)
            g_main_context_iteration(ctx, TRUE);
        g_main_context_release(ctx);
    });
    hook_thread_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(hooks_mutex_);
        for (;;) {
            hooks_cv_.wait(lock, [this] { return hooks_quit_ || !hooks_.empty(); });
            // The wait also ends on hooks_quit_, but the thread leaves only when the queue is
            // empty.
            if (hooks_.empty())
                return;
            std::function<void()> hook = std::move(hooks_.front());
            hooks_.pop_front();
            // The lock is dropped while the hook runs, so a slow hook does not block post_hook on
            // the loop thread.
            lock.unlock();
            hook();
            lock.lock();
        }
    });
    // The constructor waits for this, so bed_ and root_dir_ are set before a caller can add a
    // device or start libusb.
    run_on_loop([this] {
        bed_ = umockdev_testbed_new();
        gchar *root = umockdev_testbed_get_root_dir(bed_);
        root_dir_ = root;
        g_free(root);
    });
}

usb_test_bed::~usb_test_bed() {
    {
        std::lock_guard<std::mutex> lock(hooks_mutex_);
        hooks_quit_ = true; // hooks already queued still run
    }
    hooks_cv_.notify_all();
    // The hook thread ends first, while the loop still runs, because a queued hook may call
    // run_on_loop and would otherwise wait forever.
    hook_thread_.join();
    run_on_loop([this] {
        std::lock_guard<std::mutex> lock(devices_mutex_);
        // Devices still present join the removed ones, so a single loop below releases every
        // device and handler.
        for (auto &kv : devices_)
            removed_.push_back(kv.second);
        devices_.clear();
        g_object_unref(bed_);
        for (entry &e : removed_) {
            e.device->drop_pending();
            g_object_unref(e.handler);
        }
        removed_.clear();
        quit_ = true;
    });
    loop_thread_.join();
}

// Must not be called on the loop thread, which would then wait for itself. This also applies to a
// prepare callback, which runs there and so must not add or remove devices. The task and the
// promise can live on this stack because the function returns only after the task has signalled.
void usb_test_bed::run_on_loop(const std::function<void()> &fn) {
    std::promise<void> done;
    std::function<void()> task = [&] {
        fn();
        done.set_value();
    };
    // An idle source, not g_main_context_invoke: that would run fn right here whenever this
    // thread manages to acquire the context first.
    GSource *source = g_idle_source_new();
    g_source_set_callback(source, run_task, &task, nullptr);
    g_source_attach(source, g_main_context_default());
    // Attaching gave the context its own reference, so this one can go.
    g_source_unref(source);
    done.get_future().wait();
}

void usb_test_bed::post_hook(std::function<void()> hook) {
    {
        std::lock_guard<std::mutex> lock(hooks_mutex_);
        hooks_.push_back(std::move(hook));
    }
    hooks_cv_.notify_one();
}

std::shared_ptr<emulated_device>
usb_test_bed::add_device(const device_spec &spec,
                         const std::function<void(emulated_device &)> &prepare) {
    std::shared_ptr<emulated_device> result;
    run_on_loop([&] { result = add_on_loop(spec, prepare); });
    return result;
}

std::shared_ptr<emulated_device>
usb_test_bed::add_on_loop(const device_spec &spec,
                          const std::function<void(emulated_device &)> &prepare) {
    const std::string &name = spec.sysfs_name;
    // atoi stops at the dash: "1-3.2" gives bus 1.
    const int bus = std::atoi(name.c_str());
    std::string syspath = "/sys/devices/pci0000:00/usb" + std::to_string(bus) + "/";
    // The last dot separates the device from its parent. "1-3.2.4" has the parent "1-3.2", whose
    // own addition brings in "1-3", and each level's path is built on that of its hub.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string parent = name.substr(0, dot);
        std::shared_ptr<emulated_device> hub = device(parent);
        // Calls add_on_loop directly, since add_device would wait for the thread this already runs
        // on.
        if (!hub)
            hub = add_on_loop(hub_spec(parent));
        syspath = hub->syspath() + "/";
    }
    syspath += name;

    int devnum = spec.devnum;
    {
        std::lock_guard<std::mutex> lock(devices_mutex_);
        // Numbering starts at 2 on each bus. A hub added above has already taken its number, so a
        // first "1-3.2" gets hub 2 and device 3. An explicit number moves the counter past itself:
        // 7 makes the next one 8, while a number below the counter leaves it alone.
        int &next = next_devnum_.emplace(bus, 2).first->second;
        if (devnum == 0)
            devnum = next;
        if (devnum >= next)
            next = devnum + 1;
    }
    char devnode[32];
    std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/%03d/%03d", bus, devnum);

    auto dev = std::make_shared<emulated_device>(
        spec, syspath, devnode, root_dir_ + devnode,
        [this](std::function<void()> hook) { post_hook(std::move(hook)); });
    // Runs before the node and the uevent exist, so no request can arrive with the behaviour half
    // set.
    if (prepare)
        prepare(*dev);

    UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), dev.get());
    GError *error = nullptr;
    // The handler is attached before the device is announced, so code that opens the node on
    // arrival already gets its ioctls answered.
    if (!umockdev_testbed_attach_ioctl(bed_, devnode, handler, &error))
        die("attach_ioctl", error);

    char numbers[64];
    // The text carries its own line break and the second "E: " tag; the record below supplies only
    // the first tag.
    std::snprintf(numbers, sizeof numbers, "BUSNUM=%03d\nE: DEVNUM=%03d\n", bus, devnum);
    char ids[96];
    std::snprintf(ids, sizeof ids, "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", spec.vendor_id,
                  spec.product_id);
    // The record wants paths without "/sys" and "/dev/", hence substr(4) and devnode + 5. In
    // attribute lines a backslash followed by n stands for the newline inside the value, and the
    // real newline ends the record line.
    std::string record = "P: " + syspath.substr(4) + "\nN: " + std::string(devnode + 5) +
                         "\nE: SUBSYSTEM=usb\nE: DRIVER=usb\nE: DEVTYPE=usb_device\nE: " + numbers +
                         "E: DEVNAME=" + devnode + "\nA: busnum=" + std::to_string(bus) +
                         "\\n\nA: devnum=" + std::to_string(devnum) +
                         "\\n\nA: bConfigurationValue=" +
                         (spec.active_config ? std::to_string(spec.active_config) : "") +
                         "\\n\nA: speed=" + std::to_string(spec.speed) + "\\n\n" + ids +
                         "H: descriptors=" + hex(encode_descriptors(spec)) + "\n";
    if (!umockdev_testbed_add_from_string(bed_, record.c_str(), &error))
        die("add_from_string", error);

    // Locked only now, because the steps above call device() and may recurse, and both take this
    // mutex.
    std::lock_guard<std::mutex> lock(devices_mutex_);
    devices_[name] = {dev, handler};
    return dev;
}

void usb_test_bed::remove_device(const std::shared_ptr<emulated_device> &device) {
    // Comes before the uevent, so the device is already disconnected when code hears of the
    // departure.
    device->disconnect();
    run_on_loop([&] {
        // The uevent is sent while the sysfs entry still exists, as it refers to that path.
        umockdev_testbed_uevent(bed_, device->syspath().c_str(), "remove");
        umockdev_testbed_remove_device(bed_, device->syspath().c_str());
        GError *error = nullptr;
        umockdev_testbed_detach_ioctl(bed_, device->devnode().c_str(), &error);
        if (error)
            g_error_free(error);
        std::lock_guard<std::mutex> lock(devices_mutex_);
        auto it = devices_.find(device->spec().sysfs_name);
        // The pointer is compared as well as the name, so a later device under the same name is
        // not dropped by removing the old one. Removing a device twice leaves the maps unchanged.
        if (it != devices_.end() && it->second.device == device) {
            removed_.push_back(it->second);
            devices_.erase(it);
        }
    });
}

std::shared_ptr<emulated_device> usb_test_bed::device(const std::string &sysfs_name) const {
    std::lock_guard<std::mutex> lock(devices_mutex_);
    auto it = devices_.find(sysfs_name);
    return it == devices_.end() ? nullptr : it->second.device;
}

} // namespace usb_harness
