/*
 * Defines three libusb functions under their own names, so that a preloaded library catches the
 * calls first. Each checks its environment variable and either returns the forced result or passes
 * the call on to the next definition, which real() looks up.
 */
#include "usb_interpose.h"

#include <dlfcn.h>

#include <cstdlib>

#include <libusb-1.0/libusb.h>

namespace {
// RTLD_NEXT searches the libraries after this one; a plain lookup could find the wrapper itself
// and recurse. F must match the function's signature exactly.
template <typename F> F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// A variable set to an empty string counts as unset.
const char *env(const char *name) {
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}
} // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context **ctx) {
    // A forced failure leaves *ctx untouched.
    if (const char *code = env(ZORV_TEST_LIBUSB_INIT_ERROR))
        return std::atoi(code);
    // Looked up once, on the first forwarded call.
    static auto next = real<int(LIBUSB_CALL *)(libusb_context **)>("libusb_init");
    return next(ctx);
}

int LIBUSB_CALL libusb_has_capability(uint32_t capability) {
    if (capability == LIBUSB_CAP_HAS_HOTPLUG && env(ZORV_TEST_NO_HOTPLUG))
        return 0;
    static auto next = real<int(LIBUSB_CALL *)(uint32_t)>("libusb_has_capability");
    return next(capability);
}

int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context *ctx, int events, int flags,
                                                 int vendor_id, int product_id, int dev_class,
                                                 libusb_hotplug_callback_fn cb_fn, void *user_data,
                                                 libusb_hotplug_callback_handle *handle) {
    if (const char *fail = env(ZORV_TEST_FAIL_HOTPLUG_REGISTER)) {
        // Any other event mask is still forwarded.
        if (std::atoi(fail) == events)
            return LIBUSB_ERROR_NO_MEM;
    }
    using fn_t =
        int(LIBUSB_CALL *)(libusb_context *, int, int, int, int, int, libusb_hotplug_callback_fn,
                           void *, libusb_hotplug_callback_handle *);
    static auto next = real<fn_t>("libusb_hotplug_register_callback");
    return next(ctx, events, flags, vendor_id, product_id, dev_class, cb_fn, user_data, handle);
}
}
