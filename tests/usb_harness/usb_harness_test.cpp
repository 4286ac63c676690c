// Shows that the harness drives the real libusb: enumeration, descriptors, port path and the
// requests of a printer session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <libusb-1.0/libusb.h>

#include "usb_harness.h"

using namespace usb_harness;

namespace {

// The bed is a member, so it is built before any test body runs, and libusb starts only in find().
// TearDown runs before the members are destroyed, so the handle and the context are closed while
// the bed still serves their ioctls.
class HarnessTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The handle goes first because it belongs to the context. Both checks matter: a test can
        // end before libusb was started or before the device was opened.
        if (handle)
            libusb_close(handle);
        if (ctx)
            libusb_exit(ctx);
    }
    // Starts libusb on the devices added so far and returns the one with this vid.
    libusb_device *find(uint16_t vid) {
        // The context is made on the first call, so devices added before that call are part of the
        // first enumeration. Later calls reuse it.
        if (!ctx && libusb_init(&ctx) != 0)
            return nullptr;
        libusb_device **list;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        libusb_device *found = nullptr;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d;
            // A device whose descriptor cannot be read is passed over. If two devices share the
            // vid, the later one in the list is returned.
            if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vid)
                found = list[i];
        }
        libusb_free_device_list(list, 1); // the context keeps its own references
        return found;
    }

    usb_test_bed bed;
    libusb_context *ctx = nullptr;
    libusb_device_handle *handle = nullptr;
};

TEST_F(HarnessTest, PrinterBehindHubEnumeratesWithDescriptorsAndPortPath) {
    // Only the printer is added here; the bed creates the missing hub "1-3" from the name "1-3.2".
    bed.add_device(printer_spec(0x1234, 0x5678, "1-3.2"));
    libusb_device *dev = find(0x1234);
    ASSERT_NE(dev, nullptr);

    libusb_device_descriptor desc;
    ASSERT_EQ(libusb_get_device_descriptor(dev, &desc), 0);
    EXPECT_EQ(desc.idProduct, 0x5678);
    EXPECT_EQ(desc.iSerialNumber, 3);
    EXPECT_EQ(desc.bNumConfigurations, 1);

    libusb_config_descriptor *config;
    ASSERT_EQ(libusb_get_config_descriptor(dev, 0, &config), 0);
    ASSERT_EQ(config->bNumInterfaces, 1);
    const libusb_interface_descriptor &alt = config->interface[0].altsetting[0];
    EXPECT_EQ(alt.bInterfaceClass, 7);
    EXPECT_EQ(alt.bInterfaceSubClass, 1);
    EXPECT_EQ(alt.bInterfaceProtocol, 2);
    ASSERT_EQ(alt.bNumEndpoints, 2);
    EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x01);
    EXPECT_EQ(alt.endpoint[1].bEndpointAddress, 0x81);
    EXPECT_EQ(alt.endpoint[1].bmAttributes, LIBUSB_TRANSFER_TYPE_BULK);
    libusb_free_config_descriptor(config);

    EXPECT_EQ(libusb_get_bus_number(dev), 1);
    uint8_t ports[8];
    // The port path runs from the root hub downwards and leaves the bus out, so "1-3.2" gives bus
    // 1 and the two ports 3 and 2.
    ASSERT_EQ(libusb_get_port_numbers(dev, ports, sizeof ports), 2);
    EXPECT_EQ(ports[0], 3);
    EXPECT_EQ(ports[1], 2);
}

TEST_F(HarnessTest, PrinterSessionIsServedAndRecorded) {
    auto printer = bed.add_device(printer_spec(0x1234, 0x5678));
    // A prefix that announces more than is sent.
    printer->set_device_id({0x01, 0x00, 'M', 'F', 'G', ':', 'X', ';'});
    printer->set_kernel_driver(true);
    // The count covers only claims made while no kernel driver holds the interface. The claim
    // refused because of the driver further down does not use it up.
    printer->set_claim_busy(2);
    int resets = 0;
    printer->on_reset([&] { ++resets; });

    libusb_device *dev = find(0x1234);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(libusb_open(dev, &handle), 0);

    unsigned char buf[1024];
    // The result is the number of bytes that arrived, two for the prefix and six for the text,
    // even though the prefix 0x0100 announces 256.
    EXPECT_EQ(libusb_control_transfer(handle, 0xA1, 0, 0, 0, buf, sizeof buf, 5000), 8);
    EXPECT_EQ(0, memcmp(buf + 2, "MFG:X;", 6));
    EXPECT_EQ(libusb_control_transfer(handle, 0x80, 8, 0, 0, buf, 1, 5000), 1);
    EXPECT_EQ(buf[0], 1);
    // From here the same request that just returned 1 stalls, and libusb reports a stall as
    // LIBUSB_ERROR_PIPE.
    printer->fail_get_configuration();
    EXPECT_EQ(libusb_control_transfer(handle, 0x80, 8, 0, 0, buf, 1, 5000), LIBUSB_ERROR_PIPE);
    // This one call makes two requests: the language list first, then string 3 in the first
    // language listed. Both show up in the control log below.
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle, 3, buf, sizeof buf), 6);
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "SN0001");

    EXPECT_EQ(libusb_kernel_driver_active(handle, 0), 1);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_BUSY); // the driver holds it
    EXPECT_EQ(libusb_detach_kernel_driver(handle, 0), 0);
    EXPECT_EQ(libusb_kernel_driver_active(handle, 0), 0);
    // With the driver detached, the two busy answers set above are now consumed, and the third
    // claim succeeds. With the earlier refusal that makes three EBUSY entries in the log.
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(handle, 0), 0);
    EXPECT_EQ(libusb_set_interface_alt_setting(handle, 0, 0), 0);
    EXPECT_EQ(libusb_reset_device(handle), 0);
    EXPECT_EQ(libusb_release_interface(handle, 0), 0);
    EXPECT_EQ(libusb_attach_kernel_driver(handle, 0), 0);

    // Each row holds the setup values as sent: request type, request, value, index and length. The
    // length is what was asked for, so the first row says 1024 although 8 bytes came back, and the
    // stalled request is listed too. In 0x0303 the high byte 3 means a string descriptor and the
    // low byte is its index.
    const std::vector<control_request> expected_controls = {{0xA1, 0, 0, 0, 1024},
                                                            {0x80, 8, 0, 0, 1},
                                                            {0x80, 8, 0, 0, 1},
                                                            {0x80, 6, 0x0300, 0, 4},
                                                            {0x80, 6, 0x0303, 0x0409, 255}};
    EXPECT_EQ(printer->control_log(), expected_controls);
    using ir = interface_request;
    const std::vector<ir> head = {{ir::claim, 0, 0, EBUSY},
                                  {ir::claim, 0, 0, EBUSY},
                                  {ir::claim, 0, 0, EBUSY},
                                  {ir::claim, 0, 0, 0},
                                  {ir::set_interface, 0, 0, 0}};
    const std::vector<ir> log = printer->interface_log();
    // At least one entry must follow the head. This also keeps begin() + head.size() inside the
    // log.
    ASSERT_GE(log.size(), head.size() + 1);
    // Only the start and the last entry are compared, which leaves room for claims and releases
    // around the reset.
    EXPECT_EQ(std::vector<ir>(log.begin(), log.begin() + head.size()), head);
    EXPECT_EQ(log.back(), (ir{ir::release, 0, 0, 0}));
    EXPECT_EQ(printer->reset_count(), 1);
    // The hook runs on another thread and may finish after libusb_reset_device has returned, so
    // its effect is waited for.
    EXPECT_TRUE(wait_until([&] { return resets == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(printer->detach_count(), 1);
    EXPECT_EQ(printer->attach_count(), 1);
    EXPECT_TRUE(printer->kernel_driver_attached());
}

// A request held by its hook is answered once the hook returns; pulled out meanwhile, the
// device fails it and every later request, as the kernel does.
TEST_F(HarnessTest, RequestHeldByItsHookAndDevicePulledOutDuringOne) {
    auto printer = bed.add_device(printer_spec(0x1234, 0x5678));
    printer->set_device_id(device_id_reply("MFG:X;"));
    libusb_device *dev = find(0x1234);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(libusb_open(dev, &handle), 0);
    unsigned char buf[64];

    std::atomic<bool> hook_done{false};
    // The hook sets the flag only after its sleep. Finding it set once the transfer returns shows
    // that the answer was held back for the hook.
    printer->on_next_control(0xA1, 0, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        hook_done = true;
    });
    EXPECT_EQ(libusb_control_transfer(handle, 0xA1, 0, 0, 0, buf, sizeof buf, 5000), 8);
    EXPECT_TRUE(hook_done);

    // The earlier hook was used up by the previous request, so a new one is set. It may call
    // remove_device because hooks do not run on the loop thread, which remove_device has to wait
    // for.
    printer->on_next_control(0xA1, 0, [&] { bed.remove_device(printer); });
    EXPECT_EQ(libusb_control_transfer(handle, 0xA1, 0, 0, 0, buf, sizeof buf, 5000),
              LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle, 3, buf, sizeof buf),
              LIBUSB_ERROR_NO_DEVICE);
}

TEST_F(HarnessTest, FailuresOnDemand) {
    device_spec spec = printer_spec(0x1234, 0x5678);
    // The second configuration copies the first and differs only in its value and in being
    // unreadable, so a failure to parse it comes from that flag.
    config_spec second = spec.configs[0];
    second.value = 2;
    second.unreadable = true;
    spec.configs.push_back(second);
    auto printer = bed.add_device(spec);

    libusb_device *dev = find(0x1234);
    ASSERT_NE(dev, nullptr);
    libusb_config_descriptor *config;
    ASSERT_EQ(libusb_get_config_descriptor(dev, 0, &config), 0);
    libusb_free_config_descriptor(config);
    // libusb takes a zero-based index here, not bConfigurationValue: index 1 is the configuration
    // with value 2.
    EXPECT_LT(libusb_get_config_descriptor(dev, 1, &config), 0);

    // The failure is set after enumeration, so only the open is affected. libusb fills in the
    // handle only on success, so it stays null and TearDown skips the close.
    printer->fail_open();
    EXPECT_LT(libusb_open(dev, &handle), 0);
}

} // namespace
