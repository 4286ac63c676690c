// Arrivals through the running monitor, with real installation threads and the one-at-a-time
// handshake.
#include "usb_access_support.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace usb_harness;
using namespace std::chrono_literals;

namespace {

const std::string kArrived = "usb_io_ctrl::handle_hotplug_device_arrived";
const std::string kWaiting =
    "usb_io_ctrl::handle_hotplug_device_arrived:Waiting for driver install thread to exit...";
const std::string kTimedOut =
    "usb_io_ctrl::handle_hotplug_device_arrived: Wait driver install donne timeout fail";
const std::string kDeviceIdLine = "usb_io_ctrl::driver_install_thread:device_id=";

class Arrival : public usb_access_test {
  protected:
    void SetUp() override {
        ctrl();
        monitor_ = std::thread([this] { ctrl_->start_usb_monitor_service(); });
        ASSERT_TRUE(wait_until([this] { return !ctrl_->monitor_stopped; }, 2s));
        // The callbacks are registered right after the flag; arrivals before that go unseen.
        std::this_thread::sleep_for(300ms);
    }
    void TearDown() override {
        EXPECT_TRUE(wait_until([this] { return slot_free(); }, 15s));
        ctrl_->stop_usb_monitor_service();
        libusb_interrupt_event_handler(nullptr);
        monitor_.join();
    }
    bool slot_free() {
        pthread_mutex_lock(&ctrl_->drv_ins_thread_mutex);
        const bool free = ctrl_->drv_ins_thread_done == 1;
        pthread_mutex_unlock(&ctrl_->drv_ins_thread_mutex);
        return free;
    }
    // `during_id_read` runs while the installation thread waits for the printer's device ID.
    std::shared_ptr<emulated_device> add_printer(uint16_t pid, const std::string &place,
                                                 std::function<void()> during_id_read = nullptr) {
        return bed.add_device(printer_spec(0x1234, pid, place), [&](emulated_device &d) {
            d.set_device_id(device_id_reply("MFG:Zorv;MDL:P" + std::to_string(pid) + ";"));
            if (during_id_read)
                d.on_next_control(0xA1, 0, during_id_read);
        });
    }
    bool thread_read(const log_capture &log, uint16_t pid) {
        return log.has(kDeviceIdLine + "MFG:Zorv;MDL:P" + std::to_string(pid) + ";");
    }

    log_capture log_;
    std::thread monitor_;
};

TEST_F(Arrival, DeviceWithoutPrinterInterfaceFreesTheSlotAtOnce) {
    bed.add_device(vendor_device_spec(0x1a2b, 0x3c4d, "1-4"));
    ASSERT_TRUE(wait_until([this] { return ctrl_->last_error == -5005; }, 5s));
    EXPECT_TRUE(slot_free());
    const std::vector<std::string> expected = {
        "usb_io_ctrl::hotplug_callback", kArrived,
        "usb_io_ctrl::hotplug_callback：Device:vid=0x1a2b,pid=0x3c4d,bDeviceClass=0x00ff,"
        "bDeviceSubClass=0000,bDeviceProtocol=0000",
        "usb_io_ctrl::hotplug_callback：location=1400000"};
    EXPECT_EQ(log_.messages(), expected);
}

// The installation thread gives up only the reference it was given: a printer that stays
// plugged in keeps its device record, which libusb holds for as long as the device is there.
TEST_F(Arrival, DeviceRecordOutlivesTheInstallationOfAPrinterThatStays) {
    auto printer = add_printer(0x0004, "1-3"); // not a supported model: opened, read, closed
    ASSERT_TRUE(wait_until([&] { return thread_read(log_, 0x0004) && slot_free(); }, 5s));
    libusb_device *device = find(printer);
    ASSERT_NE(device, nullptr);
    // libusb itself is not instrumented, so the record is read here: a freed one is a use
    // after free under AddressSanitizer.
    (void)reinterpret_cast<const volatile unsigned char *>(device)[0];
    libusb_device_descriptor desc;
    EXPECT_EQ(libusb_get_device_descriptor(device, &desc), 0);
    EXPECT_EQ(desc.idProduct, 0x0004);
}

// One running installation: a second printer waits its 10 s and is dropped; a printer that
// comes after the slot is free again is handled at once.
TEST_F(Arrival, SecondPrinterDuringAnInstallationTimesOut) {
    // The first installation asks for its device ID and is held there, slot and all, until the
    // second printer's wait has begun.
    auto asked = std::make_shared<std::promise<void>>();
    std::future<void> asked_future = asked->get_future();
    std::promise<void> go_on; // a test that ends early breaks it, which lets the hook go
    auto first = add_printer(0x0001, "1-3", [asked, go = go_on.get_future().share()] {
        asked->set_value();
        go.wait();
    });
    ASSERT_EQ(asked_future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(log_.count_prefix(kWaiting), 0);

    auto second = add_printer(0x0002, "1-5");
    ASSERT_TRUE(wait_until([&] { return log_.has(kWaiting); }, 5s));
    const auto wait_began = std::chrono::steady_clock::now();
    go_on.set_value();
    ASSERT_TRUE(wait_until([&] { return log_.has(kTimedOut); }, 15s));
    EXPECT_GE(std::chrono::steady_clock::now() - wait_began, 9500ms);
    EXPECT_EQ(ctrl_->last_error, -5015);

    // The first installation ends normally; the second printer was never touched.
    ASSERT_TRUE(wait_until([&] { return thread_read(log_, 0x0001) && slot_free(); }, 10s));
    EXPECT_FALSE(thread_read(log_, 0x0002));
    EXPECT_TRUE(second->control_log().empty());
    EXPECT_TRUE(second->interface_log().empty());
    EXPECT_EQ(first->interface_log().back().kind, interface_request::release);

    auto third = add_printer(0x0003, "1-6");
    EXPECT_TRUE(wait_until([&] { return thread_read(log_, 0x0003); }, 3s));
    EXPECT_EQ(log_.count_prefix(kWaiting), 1);
    EXPECT_EQ(log_.count_prefix(kTimedOut), 1);
}

} // namespace
