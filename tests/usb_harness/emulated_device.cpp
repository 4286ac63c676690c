/*
 * Plays the device side of usbfs: handle_ioctl answers a client's ioctls from the behaviour a test
 * has set and records what was asked. URBs get their result at submission and wait in pending_
 * until a reap hands them back, but one with a hook waits in held_ first, until the hook has
 * returned. Test threads and the serving thread share settings, counters and logs under mutex_,
 * while the two queues belong to the serving thread and take no lock. Hooks are passed to post_
 * with mutex_ released, so they may call the device's locking methods themselves.
 */
#include "emulated_device.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// These must come before usbdevice_fs.h, or the request macros are no constant expressions.
#include <sys/ioctl.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

namespace usb_harness {

namespace {
// Owns one reference to resolved ioctl data.
struct data_ref {
    UMockdevIoctlData *d = nullptr;
    explicit data_ref(UMockdevIoctlData *p) : d(p) {}
    ~data_ref() {
        if (d)
            g_object_unref(d);
    }
    // A copy would drop the same reference a second time in its destructor.
    data_ref(const data_ref &) = delete;
    data_ref &operator=(const data_ref &) = delete;
};

// Follows the pointer stored at offset in parent and maps len bytes of the client's memory behind
// it. The caller owns the returned reference; a failure gives null, which the ioctl handlers turn
// into EFAULT.
UMockdevIoctlData *resolve(UMockdevIoctlData *parent, size_t offset, size_t len) {
    GError *error = nullptr;
    UMockdevIoctlData *d = umockdev_ioctl_data_resolve(parent, offset, len, &error);
    if (error)
        g_error_free(error);
    return d;
}

// Setup packet fields are little-endian whatever the host: bytes 0x12 0x01 give 0x0112.
uint16_t le16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
} // namespace

// active_config_ is read from spec_, not from the parameter, which has been moved from by then.
// This relies on spec_ being declared before active_config_ in the class.
emulated_device::emulated_device(device_spec spec, std::string syspath, std::string devnode,
                                 std::string node_file,
                                 std::function<void(std::function<void()>)> post)
    : spec_(std::move(spec)), syspath_(std::move(syspath)), devnode_(std::move(devnode)),
      node_file_(std::move(node_file)), post_(std::move(post)),
      active_config_(spec_.active_config) {}

// The bus number starts after the 13 characters of "/dev/bus/usb/", and atoi stops at the next
// slash: "/dev/bus/usb/001/005" gives 1. This needs the three-digit form of the path.
int emulated_device::busnum() const {
    return std::atoi(devnode_.c_str() + 13);
}
// Three bus digits and a slash follow the prefix, so the device number starts at 17; the same
// example gives 5.
int emulated_device::devnum() const {
    return std::atoi(devnode_.c_str() + 17);
}

// Replies and stalls share one map entry per request pair, so the latest of set_control_reply and
// fail_control wins.
void emulated_device::set_control_reply(uint8_t request_type, uint8_t request,
                                        std::vector<uint8_t> reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    control_answers_[{request_type, request}] = {false, std::move(reply)};
}

void emulated_device::fail_control(uint8_t request_type, uint8_t request) {
    std::lock_guard<std::mutex> lock(mutex_);
    control_answers_[{request_type, request}] = {true, {}};
}

void emulated_device::clear_control(uint8_t request_type, uint8_t request) {
    std::lock_guard<std::mutex> lock(mutex_);
    control_answers_.erase({request_type, request});
}

void emulated_device::fail_string_descriptors(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    strings_fail_ = fail;
}

// One flag stands for all interfaces: a detach or attach naming one interface changes the answer
// for the others too.
void emulated_device::set_kernel_driver(bool attached) {
    std::lock_guard<std::mutex> lock(mutex_);
    kernel_driver_ = attached;
}

bool emulated_device::kernel_driver_attached() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kernel_driver_;
}

void emulated_device::set_claim_busy(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    claim_busy_ = n;
}

void emulated_device::set_setinterface_busy(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    setinterface_busy_ = n;
}

void emulated_device::fail_set_configuration(int err) {
    std::lock_guard<std::mutex> lock(mutex_);
    set_configuration_errno_ = err;
}

void emulated_device::rebind_driver_on_set_configuration(bool rebind) {
    std::lock_guard<std::mutex> lock(mutex_);
    rebind_on_set_configuration_ = rebind;
}

void emulated_device::fail_kernel_driver_query(int nth, int err) {
    std::lock_guard<std::mutex> lock(mutex_);
    query_fail_countdown_ = nth;
    query_fail_errno_ = err;
}

// Setting this again restarts the count, and nth = 0 disarms it.
void emulated_device::fail_detach(int nth, int err) {
    std::lock_guard<std::mutex> lock(mutex_);
    detach_fail_countdown_ = nth;
    detach_fail_errno_ = err;
}

namespace {
// Counts a request down to the one that is to fail; true for that one.
bool fails_now(int &countdown) {
    // With 2, the first call leaves 1 and gives false, the second reaches 0 and gives true. The
    // counter then stays at 0, so just one request fails.
    return countdown > 0 && --countdown == 0;
}
} // namespace

// The hook stays set for later resets too; an empty function turns it off.
void emulated_device::on_reset(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    reset_hook_ = std::move(hook);
}

void emulated_device::fail_open() {
    ::unlink(node_file_.c_str());
}

// The hook is used once. Setting another for the same pair before a request arrives replaces the
// first.
void emulated_device::on_next_control(uint8_t request_type, uint8_t request,
                                      std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_control_hooks_[{request_type, request}] = std::move(hook);
}

// Only sets the flag; handle_ioctl and release_held act on it when the next ioctl comes in.
void emulated_device::disconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnected_ = true;
}

// Returns a copy made under the lock, so the caller can examine it while requests keep arriving.
std::vector<control_request> emulated_device::control_log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return control_log_;
}

std::vector<interface_request> emulated_device::interface_log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return interface_log_;
}

std::vector<unsigned> emulated_device::set_configuration_log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_configuration_log_;
}

std::vector<kernel_driver_request> emulated_device::kernel_driver_log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kernel_driver_log_;
}

int emulated_device::reset_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reset_count_;
}

int emulated_device::detach_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return detach_count_;
}

int emulated_device::attach_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attach_count_;
}

uint8_t emulated_device::active_config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_config_;
}

// Forgets what was seen but keeps the behaviour set by the test, the claimed interfaces and the
// active configuration.
void emulated_device::clear_logs() {
    std::lock_guard<std::mutex> lock(mutex_);
    control_log_.clear();
    interface_log_.clear();
    set_configuration_log_.clear();
    kernel_driver_log_.clear();
    reset_count_ = detach_count_ = attach_count_ = 0;
}

// Gives back the reference each queued URB holds. The queues are touched without mutex_, so this
// must not overlap with an ioctl being served.
void emulated_device::drop_pending() {
    for (UMockdevIoctlData *d : pending_)
        g_object_unref(d);
    pending_.clear();
    for (UMockdevIoctlData *d : held_)
        g_object_unref(d);
    held_.clear();
}

void emulated_device::release_held() {
    int released;
    bool disconnected;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes the count and resets it in one locked step, so a hook returning meanwhile is
        // counted for the next reap, neither lost nor counted twice.
        released = std::exchange(held_released_, 0);
        disconnected = disconnected_;
    }
    // Hooks report only a count, so the oldest held URBs move first: with two held and one hook
    // returned, the first moves and the second stays. This matches hooks to URBs only if hooks
    // finish in the order they were posted.
    for (; released > 0 && !held_.empty(); --released) {
        UMockdevIoctlData *urb_data = held_.front();
        held_.pop_front();
        if (disconnected) {
            // The kernel kills the requests of a device that went away.
            auto *urb = reinterpret_cast<struct usbdevfs_urb *>(urb_data->data);
            urb->status = -ENODEV;
            urb->actual_length = 0;
        }
        pending_.push_back(urb_data);
    }
}

// Called with mutex_ held.
bool emulated_device::answer_control(const control_request &req, std::vector<uint8_t> &reply) {
    // An answer set by the test goes before the built-in ones, even for standard requests such as
    // GET_CONFIGURATION.
    auto it = control_answers_.find({req.request_type, req.request});
    if (it != control_answers_.end()) {
        reply = it->second.reply;
        return !it->second.stall;
    }
    if (req.request_type == 0x80 && req.request == 8) { // GET_CONFIGURATION
        reply = {active_config_};
        return true;
    }
    if (req.request_type == 0x80 && req.request == 6) { // GET_DESCRIPTOR
        // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks
        // for string 3's type with index 2.
        const uint8_t type = req.value >> 8, index = req.value & 0xff;
        if (type == 1)
            reply = encode_device_descriptor(spec_);
        else if (type == 2)
            reply = encode_config_descriptor(spec_, index);
        else if (type == 3 && !strings_fail_)
            reply = encode_string_descriptor(spec_, index);
        // The encoders return nothing for an unknown index, and other types leave the reply empty,
        // so both end as a stall.
        return !reply.empty();
    }
    return false;
}

// Works out the URB's whole result at once. On success its reference passes to pending_ or held_;
// on failure err is set and no reference is kept.
bool emulated_device::submit_urb(UMockdevIoctlClient *client, int &err) {
    UMockdevIoctlData *urb_data =
        resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(struct usbdevfs_urb));
    if (!urb_data) {
        err = EFAULT;
        return false;
    }
    auto *urb = reinterpret_cast<struct usbdevfs_urb *>(urb_data->data);
    // The buffer may fail to resolve; buf is then null and buf_len 0, which the control branch
    // rejects by its length check.
    data_ref buffer(resolve(urb_data, offsetof(struct usbdevfs_urb, buffer),
                            static_cast<size_t>(urb->buffer_length)));
    uint8_t *buf = buffer.d ? buffer.d->data : nullptr;
    const size_t buf_len = buffer.d ? static_cast<size_t>(buffer.d->data_len) : 0;

    // These defaults mean success with no data, which is also how a bulk IN URB completes.
    urb->status = 0;
    urb->actual_length = 0;
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        // A control buffer begins with the 8-byte setup packet, and the data stage follows it. The
        // check also keeps buf_len - 8 below from wrapping round.
        if (buf_len < 8) {
            g_object_unref(urb_data);
            err = EINVAL;
            return false;
        }
        control_request req{buf[0], buf[1], le16(buf + 2), le16(buf + 4), le16(buf + 6)};
        std::vector<uint8_t> reply;
        bool ok;
        std::function<void()> hook;
        {
            // The answer is fixed here, before the hook runs, so settings the hook changes affect
            // later requests only. The lock ends before post_ is called.
            std::lock_guard<std::mutex> lock(mutex_);
            control_log_.push_back(req);
            ok = answer_control(req, reply);
            auto it = next_control_hooks_.find({req.request_type, req.request});
            if (it != next_control_hooks_.end()) {
                hook = std::move(it->second);
                next_control_hooks_.erase(it);
            }
        }
        if (!ok) {
            // A stall is reported in the URB's status; the submit ioctl itself still succeeds.
            urb->status = -EPIPE;
        } else if (req.request_type & 0x80) {
            // Limited by the reply, by wLength and by the room after the setup packet: an 18-byte
            // reply with wLength 8 and a 16-byte buffer copies min(18, 8, 8) = 8 bytes.
            size_t n = std::min<size_t>({reply.size(), req.length, buf_len - 8});
            std::memcpy(buf + 8, reply.data(), n);
            urb->actual_length = static_cast<int>(n);
        } else {
            // For OUT requests the data is neither stored nor checked, just reported as taken.
            urb->actual_length = std::min<int>(req.length, static_cast<int>(buf_len - 8));
        }
        if (hook) {
            // Reaps see it only once the hook is done; until then libusb keeps waiting for it.
            held_.push_back(urb_data);
            // The count goes up only after the hook has returned, and the hook runs unlocked so it
            // can call disconnect(), for example; release_held then sees the flag and fails the
            // URB with ENODEV. The posted function uses this, so the device must outlive it.
            post_([this, hook = std::move(hook)] {
                hook();
                std::lock_guard<std::mutex> lock(mutex_);
                ++held_released_;
            });
            return true;
        }
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && !(urb->endpoint & 0x80)) {
        urb->actual_length = urb->buffer_length; // a printer takes whatever it is sent
    }
    pending_.push_back(urb_data); // keeps the reference until reaped
    return true;
}

// Hands back the oldest finished URB. Nothing ready gives EAGAIN, for the blocking request as
// well.
bool emulated_device::reap_urb(UMockdevIoctlClient *client, int &err) {
    if (pending_.empty()) {
        err = EAGAIN;
        return false;
    }
    // The client passes the address of a pointer variable, which receives the URB's address. It is
    // resolved before the queue is popped, so an EFAULT loses no URB.
    data_ref slot(resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void *)));
    if (!slot.d) {
        err = EFAULT;
        return false;
    }
    UMockdevIoctlData *urb_data = pending_.front();
    pending_.pop_front();
    // The URB is stored in the slot before the queue's own reference is dropped.
    umockdev_ioctl_data_set_ptr(slot.d, 0, urb_data);
    g_object_unref(urb_data);
    return true;
}

// Returns true once the client has been completed, and false, with the client left uncompleted,
// for a request it does not know. Cases set err or result and break to the shared completion at
// the end.
bool emulated_device::handle_ioctl(UMockdevIoctlClient *client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    int err = 0;
    long result = 0;
    std::function<void()> hook;

    // Reaps skip this check so that a client can still collect its URBs after a disconnect.
    if (request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (disconnected_) {
            // As with the kernel, a device that went away still gives back its requests and
            // answers nothing else.
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
    }

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        data_ref caps(resolve(arg, 0, sizeof(uint32_t)));
        if (!caps.d) {
            err = EFAULT;
            break;
        }
        const uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        std::memcpy(caps.d->data, &value, sizeof value);
        break;
    }
    case USBDEVFS_SUBMITURB:
        // The returned bool is not needed here, since err already carries the failure.
        submit_urb(client, err);
        break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        // Must come before reap_urb, so that a URB whose hook has just returned can be collected
        // by this same call.
        release_held();
        reap_urb(client, err);
        break;
    case USBDEVFS_DISCARDURB:
        err = EINVAL; // every URB completes at once; libusb then reaps it
        break;
    case USBDEVFS_GETDRIVER: {
        data_ref gd(resolve(arg, 0, sizeof(struct usbdevfs_getdriver)));
        if (!gd.d) {
            err = EFAULT;
            break;
        }
        auto *p = reinterpret_cast<struct usbdevfs_getdriver *>(gd.d->data);
        std::lock_guard<std::mutex> lock(mutex_);
        // Logged before the outcome is known, so failing queries appear in the log too.
        kernel_driver_log_.push_back({kernel_driver_request::query, p->interface});
        const bool claimed =
            std::find(claimed_.begin(), claimed_.end(), p->interface) != claimed_.end();
        // An armed failure goes first, then a claim, which makes usbfs the interface's driver, and
        // only then the kernel driver flag.
        if (fails_now(query_fail_countdown_))
            err = query_fail_errno_;
        else if (claimed)
            std::strcpy(p->driver, "usbfs");
        else if (kernel_driver_)
            std::strcpy(p->driver, "usblp");
        else
            err = ENODATA;
        break;
    }
    case USBDEVFS_IOCTL: {
        data_ref io(resolve(arg, 0, sizeof(struct usbdevfs_ioctl)));
        if (!io.d) {
            err = EFAULT;
            break;
        }
        auto *p = reinterpret_cast<struct usbdevfs_ioctl *>(io.d->data);
        std::lock_guard<std::mutex> lock(mutex_);
        // USBDEVFS_IOCTL wraps a second request code, held in an int field, hence the casts.
        if (p->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            kernel_driver_log_.push_back(
                {kernel_driver_request::detach, static_cast<unsigned>(p->ifno)});
            // An injected failure leaves the driver attached and detach_count_ unchanged.
            if (fails_now(detach_fail_countdown_)) {
                err = detach_fail_errno_;
            } else if (!kernel_driver_) {
                err = ENODATA;
            } else {
                kernel_driver_ = false;
                ++detach_count_;
            }
        } else if (p->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
            kernel_driver_log_.push_back(
                {kernel_driver_request::attach, static_cast<unsigned>(p->ifno)});
            const bool claimed = std::find(claimed_.begin(), claimed_.end(),
                                           static_cast<unsigned>(p->ifno)) != claimed_.end();
            if (claimed) {
                // A driver cannot bind to an interface that a client has claimed.
                err = EBUSY;
            } else if (!kernel_driver_) {
                // If a driver is already attached, the request succeeds with result 0 and is not
                // counted.
                kernel_driver_ = true;
                ++attach_count_;
                result = 1; // the kernel's answer when it bound a driver
            }
        } else {
            err = ENOTTY;
        }
        break;
    }
    case USBDEVFS_SETCONFIGURATION: {
        data_ref v(resolve(arg, 0, sizeof(unsigned)));
        if (!v.d) {
            err = EFAULT;
            break;
        }
        unsigned value;
        std::memcpy(&value, v.d->data, sizeof value);
        std::lock_guard<std::mutex> lock(mutex_);
        // Logs the full value, also when the request then fails; active_config_ keeps only the low
        // byte.
        set_configuration_log_.push_back(value);
        if (set_configuration_errno_) {
            err = set_configuration_errno_;
        } else {
            active_config_ = static_cast<uint8_t>(value);
            if (rebind_on_set_configuration_)
                kernel_driver_ = true;
        }
        break;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        data_ref v(resolve(arg, 0, sizeof(unsigned)));
        if (!v.d) {
            err = EFAULT;
            break;
        }
        unsigned ifno;
        std::memcpy(&ifno, v.d->data, sizeof ifno);
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find(claimed_.begin(), claimed_.end(), ifno);
        if (request == USBDEVFS_CLAIMINTERFACE) {
            // An attached driver refuses the claim before claim_busy_ is looked at, so such
            // refusals do not use up the count. With no driver and a count of 2, two claims give
            // EBUSY and the third succeeds.
            if (kernel_driver_) {
                err = EBUSY;
            } else if (claim_busy_ > 0) {
                --claim_busy_;
                // Claiming an interface again also succeeds, and claimed_ still holds it once, so
                // one release frees it.
                err = EBUSY;
            } else if (it == claimed_.end()) {
                claimed_.push_back(ifno);
            }
            // Added after the outcome is decided, because the entry records err.
            interface_log_.push_back({interface_request::claim, ifno, 0, err});
        } else {
            if (it == claimed_.end())
                err = EINVAL;
            else
                claimed_.erase(it);
            interface_log_.push_back({interface_request::release, ifno, 0, err});
        }
        break;
    }
    case USBDEVFS_SETINTERFACE: {
        data_ref v(resolve(arg, 0, sizeof(struct usbdevfs_setinterface)));
        if (!v.d) {
            err = EFAULT;
            break;
        }
        auto *p = reinterpret_cast<struct usbdevfs_setinterface *>(v.d->data);
        std::lock_guard<std::mutex> lock(mutex_);
        if (setinterface_busy_ > 0) {
            --setinterface_busy_;
            err = EBUSY;
        }
        interface_log_.push_back(
            {interface_request::set_interface, p->interface, p->altsetting, err});
        break;
    }
    case USBDEVFS_CLEAR_HALT:
        break;
    case USBDEVFS_RESET: {
        std::lock_guard<std::mutex> lock(mutex_);
        ++reset_count_;
        // Copied under the lock, as a test thread may replace reset_hook_ at the same time.
        hook = reset_hook_;
        break;
    }
    default:
        return FALSE;
    }

    // Case locks have ended by now. The client is answered before the hook is posted, so the hook
    // cannot hold up the reset.
    umockdev_ioctl_client_complete(client, err ? -1 : result, err);
    if (hook)
        post_(hook);
    return TRUE;
}

} // namespace usb_harness
