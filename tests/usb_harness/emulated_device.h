#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <umockdev.h>

#include "usb_device_description.h"

namespace usb_harness {

// One control request as the device saw it (the setup packet).
struct control_request {
    uint8_t request_type; // bmRequestType
    uint8_t request;      // bRequest
    uint16_t value;       // wValue
    uint16_t index;       // wIndex
    uint16_t length;      // wLength
    bool operator==(const control_request &o) const {
        return request_type == o.request_type && request == o.request && value == o.value &&
               index == o.index && length == o.length;
    }
};

// One interface request: USBDEVFS_CLAIMINTERFACE, _RELEASEINTERFACE or _SETINTERFACE.
struct interface_request {
    enum kind_t { claim, release, set_interface } kind;
    unsigned interface_number;
    unsigned altsetting; // bAlternateSetting for set_interface, else 0
    int result_errno;    // 0 when it succeeded
    bool operator==(const interface_request &o) const {
        return kind == o.kind && interface_number == o.interface_number &&
               altsetting == o.altsetting && result_errno == o.result_errno;
    }
};

// One kernel-driver request: USBDEVFS_GETDRIVER (query), USBDEVFS_DISCONNECT (detach) or
// USBDEVFS_CONNECT (attach), with the interface it named.
struct kernel_driver_request {
    enum kind_t { query, detach, attach } kind;
    unsigned interface_number;
    bool operator==(const kernel_driver_request &o) const {
        return kind == o.kind && interface_number == o.interface_number;
    }
};

// An emulated device in a usb_test_bed: its description, the behaviour the test sets and what
// it was asked. Every public member may be called from any thread.
class emulated_device {
  public:
    emulated_device(device_spec spec, std::string syspath, std::string devnode,
                    std::string node_file, std::function<void(std::function<void()>)> post);

    const device_spec &spec() const { return spec_; }
    const std::string &syspath() const { return syspath_; } // "/sys/devices/..."
    const std::string &devnode() const { return devnode_; } // "/dev/bus/usb/BBB/DDD"
    int busnum() const;
    int devnum() const;

    // --- behaviour ---
    // Answers every control request of this bmRequestType/bRequest with `reply` (cut to wLength).
    void set_control_reply(uint8_t request_type, uint8_t request, std::vector<uint8_t> reply);
    // Stalls every such request (libusb_control_transfer gives LIBUSB_ERROR_PIPE).
    void fail_control(uint8_t request_type, uint8_t request);
    // Back to the built-in answer.
    void clear_control(uint8_t request_type, uint8_t request);
    // GET_DEVICE_ID (0xA1/0): raw bytes including any length prefix, as given (short, lying...).
    // Without this it stalls.
    void set_device_id(std::vector<uint8_t> raw) { set_control_reply(0xA1, 0, std::move(raw)); }
    // GET_CONFIGURATION (0x80/8): by default the active configuration.
    void set_get_configuration(uint8_t value) { set_control_reply(0x80, 8, {value}); }
    void fail_get_configuration() { fail_control(0x80, 8); }
    // String descriptor requests stall while true.
    void fail_string_descriptors(bool fail);
    // A kernel driver ("usblp") attached to every interface or none (GETDRIVER gives ENODATA).
    // While one is attached, claiming an interface answers EBUSY, as the kernel does.
    void set_kernel_driver(bool attached);
    bool kernel_driver_attached() const;
    // The next n claims / set-interface requests answer EBUSY, later ones succeed.
    void set_claim_busy(int n);
    void set_setinterface_busy(int n);
    // USBDEVFS_SETCONFIGURATION fails with this errno (0: succeeds and changes the active one).
    void fail_set_configuration(int err);
    // A configuration selected successfully binds the kernel driver again, as the kernel's
    // driver probing does.
    void rebind_driver_on_set_configuration(bool rebind);
    // The nth kernel-driver query / detach from now on (1 = the next one) fails with errno err.
    void fail_kernel_driver_query(int nth, int err);
    void fail_detach(int nth, int err);
    // Run after each USBDEVFS_RESET has been answered, on the test bed's hook thread (never on
    // the thread serving ioctls, so the hook may itself use USB or start processes).
    void on_reset(std::function<void()> hook);
    // Makes libusb_open fail: the device node disappears (sysfs and hotplug are unchanged).
    void fail_open();
    // The next control request of this bmRequestType/bRequest runs `hook` on the hook thread
    // and is answered only once the hook has returned, so a test can act while the request is
    // under way (pull the device out, say, or hold a caller where it is).
    void on_next_control(uint8_t request_type, uint8_t request, std::function<void()> hook);
    // From now on the device is gone, as after a disconnect: requests still held fail with
    // ENODEV, and every later ioctl but a reap answers ENODEV. The test bed calls it on removal.
    void disconnect();

    // --- what was seen ---
    std::vector<control_request> control_log() const;
    std::vector<interface_request> interface_log() const;
    std::vector<unsigned> set_configuration_log() const;
    std::vector<kernel_driver_request> kernel_driver_log() const;
    int reset_count() const;
    int detach_count() const; // USBDEVFS_DISCONNECT that detached a driver
    int attach_count() const; // USBDEVFS_CONNECT that attached one
    uint8_t active_config() const;
    void clear_logs();

    // Serves one ioctl; runs on the test bed's serving thread only.
    bool handle_ioctl(UMockdevIoctlClient *client);
    // Drops URBs still waiting to be reaped.
    void drop_pending();

  private:
    struct control_answer {
        bool stall;
        std::vector<uint8_t> reply;
    };
    // Fills `reply` for a control request, false to stall.
    bool answer_control(const control_request &req, std::vector<uint8_t> &reply);
    bool submit_urb(UMockdevIoctlClient *client, int &err);
    bool reap_urb(UMockdevIoctlClient *client, int &err);
    // Moves the held URBs whose hooks have returned to the pending ones.
    void release_held();

    const device_spec spec_;
    const std::string syspath_;
    const std::string devnode_;
    const std::string node_file_;
    const std::function<void(std::function<void()>)> post_;

    mutable std::mutex mutex_;
    std::map<std::pair<uint8_t, uint8_t>, control_answer> control_answers_;
    bool strings_fail_ = false;
    bool kernel_driver_ = false;
    int claim_busy_ = 0;
    int setinterface_busy_ = 0;
    int set_configuration_errno_ = 0;
    bool rebind_on_set_configuration_ = false;
    int query_fail_countdown_ = 0, query_fail_errno_ = 0;
    int detach_fail_countdown_ = 0, detach_fail_errno_ = 0;
    std::function<void()> reset_hook_;
    std::map<std::pair<uint8_t, uint8_t>, std::function<void()>> next_control_hooks_;
    bool disconnected_ = false;
    int held_released_ = 0; // hooks returned whose requests are still held
    uint8_t active_config_;
    std::vector<unsigned> claimed_;

    std::vector<control_request> control_log_;
    std::vector<interface_request> interface_log_;
    std::vector<unsigned> set_configuration_log_;
    std::vector<kernel_driver_request> kernel_driver_log_;
    int reset_count_ = 0;
    int detach_count_ = 0;
    int attach_count_ = 0;

    // Completed URBs waiting for USBDEVFS_REAPURBNDELAY, and those whose hook has not yet
    // returned, in arrival order (serving thread only).
    std::deque<UMockdevIoctlData *> pending_;
    std::deque<UMockdevIoctlData *> held_;
};

} // namespace usb_harness
