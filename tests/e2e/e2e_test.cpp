// The real service (its loopback build) as a child process, end to end: emulated printers on
// the USB bus, a private cupsd, the control process and the statistics endpoint played by the
// test. Each case is checked by the log file, the bytes at the control socket and the requests
// at the endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "golden.h"
#include "e2e_world.h"

using namespace usb_harness;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

const std::string kThread = "usb_io_ctrl::driver_install_thread";
const std::string kLookupFailed = "usb_io_ctrl::get_printer_name_from_device_uri failed";
const std::string kCloseLine = "usb_io_ctrl::close_device";
const std::string kWaiting =
    "usb_io_ctrl::handle_hotplug_device_arrived:Waiting for driver install thread to exit...";
const std::string kWaitTimeout =
    "usb_io_ctrl::handle_hotplug_device_arrived: Wait driver install donne timeout fail";
const std::string kLeft = "usb_io_ctrl::handle_hotplug_device_left";

// A supported model whose serial number comes from its string descriptor.
const std::string kDeviceId = "MFG:Zorv;CMD:ZPL;MDL:ZL-420;CLS:PRINTER;";
const std::string kUri = "usb://Zorv/ZL-420?serial=E2E0001";
// Bytes of 0x80 and above travel unchanged from CUPS to the control process.
const queue_spec kQueue = {"ZL-420-E2E", kUri, "Zorv ZL-420 (B\xc3\xbcro)"};
const std::string kCommand = "{\"cmdType\":\"drvInstall\",\"modelName\":\"ZL-420\","
                             "\"printerName\":\"Zorv ZL-420 (B\xc3\xbcro)\",\"result\":0}";
// Bus 1, port 3, in the layout of the platform's location identifier.
const std::string kLocationHex = "1300000";
const std::string kLocationDecimal = "19922944";

device_spec printer(const std::string &sysfs_name = "1-3", const std::string &serial = "E2E0001",
                    uint16_t product_id = 0x010f) {
    return printer_spec(0x5a0e, product_id, sysfs_name, serial);
}

template <typename Pred> bool wait_until(Pred pred, std::chrono::milliseconds timeout) {
    const auto deadline = clock_type::now() + timeout;
    while (!pred()) {
        if (clock_type::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The installation thread's own lines (both its prefixes), in order.
std::vector<std::string> thread_lines() {
    std::vector<std::string> out = service_log::starting_with(kThread);
    for (const std::string &l : service_log::starting_with(kLookupFailed))
        out.push_back(l);
    std::vector<std::string> ordered;
    for (const service_log::line &l : service_log::lines())
        for (const std::string &o : out)
            if (l.message == o) {
                ordered.push_back(o);
                break;
            }
    return ordered;
}

std::vector<std::string> identification(const std::string &device_id, const std::string &uri,
                                        const std::string &model) {
    return {kThread + ":device_id=" + device_id, kThread + ":device_uri=" + uri,
            kThread + " get_device_model, model=" + model};
}

std::string machine_id_from_log() {
    const std::string prefix = kThread + ":targetMachineId=";
    const std::vector<std::string> lines = service_log::starting_with(prefix);
    return lines.size() == 1 ? lines[0].substr(prefix.size()) : std::string();
}

std::string record_for(const std::string &model, const std::string &machine_id) {
    return "{\"app\":\"zorv_mac_drv\",\"appType\":\"client\",\"code\":\"\",\"created\":\"\","
           "\"functionId\":\"\",\"id\":1,\"inland\":true,\"ip\":\"\",\"model\":\"" +
           model + "\",\"onlyCode\":\"" + machine_id +
           "\",\"point\":\"\",\"sc\":\"\",\"userId\":1,\"userNick\":\"\"}";
}

class EndToEnd : public ::testing::Test {
  protected:
    void TearDown() override {
        // The service never ends by itself; an early end is a crash (or a sanitizer's halt).
        if (world && world->service()) {
            EXPECT_FALSE(world->service()->wait_for(0ms).has_value()) << world->service()->err();
        }
        if (HasFailure()) {
            std::cerr << "--- service log ---\n";
            for (const service_log::line &l : service_log::lines())
                std::cerr << l.text << "\n";
            if (world && world->service())
                std::cerr << "--- service stderr ---\n" << world->service()->err();
        }
        world.reset();
    }
    void start(bool control_listening = true, int stats_status = 200) {
        world = std::make_unique<e2e_world>(control_listening, stats_status);
        ASSERT_TRUE(world->start_service());
    }
    // The one installation record, checked whole; the machine identifier as the log gives it.
    void expect_one_record(const std::string &model) {
        const std::string id = machine_id_from_log();
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{64}"))) << id;
        const auto requests = world->stats().requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].head.rfind("POST /open/api/driverStatistical HTTP/1.1\r\n", 0), 0u)
            << requests[0].head;
        EXPECT_TRUE(std::regex_search(
            requests[0].head,
            std::regex("\r\ncontent-type: *application/json(\r\n|$)", std::regex::icase)))
            << requests[0].head;
        EXPECT_TRUE(golden_equal(requests[0].body, record_for(model, id)));
    }
    std::string received() { return world->control() ? world->control()->received() : ""; }

    std::unique_ptr<e2e_world> world;
};

TEST_F(EndToEnd, SupportedPrinterWithoutQueueIsResetReportedAndAnnounced) {
    start();
    auto dev = world->plug_printer(printer(), kDeviceId, kQueue);
    ASSERT_TRUE(service_log::wait_for_prefix(kThread + ":sendInstallInfo,bRet=", 10s));
    const auto reported = clock_type::now();
    ASSERT_TRUE(service_log::wait_for(kThread + ":cmdModel=" + kCommand, 20s));
    const auto commanded = clock_type::now();
    ASSERT_TRUE(service_log::wait_for(kCloseLine, 5s));

    // The queue appears 300 ms after the reset, and the poll ends at the first look that sees
    // it: one look shows its description.
    EXPECT_EQ(service_log::count(
                  "usb_io_ctrl::get_printer_name_from_device_uri：printer->name=" + kQueue.name +
                  ", option->name=printer-info, option->value=" + kQueue.description),
              1);
    EXPECT_LT(commanded - reported, 5s); // ten looks would take nine seconds and more

    EXPECT_TRUE(wait_until([&] { return received().size() >= kCommand.size(); }, 2s));
    EXPECT_TRUE(golden_equal(received(), kCommand));
    EXPECT_EQ(world->control()->connections(), 1);
    EXPECT_EQ(dev->reset_count(), 1);
    expect_one_record("ZL-420");

    std::vector<std::string> expected = identification(kDeviceId, kUri, "ZL-420");
    expected.push_back(kThread + ":printer driver uninstall");
    expected.push_back(kThread + ":targetMachineId=" + machine_id_from_log());
    expected.push_back(kThread + ":sendInstallInfo,bRet=true");
    expected.push_back(kThread + ":cmdModel=" + kCommand);
    EXPECT_EQ(thread_lines(), expected);
    EXPECT_EQ(service_log::count("usb_io_ctrl::hotplug_callback：location=" + kLocationHex), 1);
}

TEST_F(EndToEnd, RefusedReportStillLeadsToTheCommand) {
    start(true, 500);
    auto dev = world->plug_printer(printer(), kDeviceId, kQueue);
    ASSERT_TRUE(service_log::wait_for(kThread + ":cmdModel=" + kCommand, 20s));

    EXPECT_EQ(service_log::count("sendInstallInfo:fail code=500"), 1);
    EXPECT_EQ(service_log::count(kThread + ":sendInstallInfo,bRet=false"), 1);
    EXPECT_TRUE(wait_until([&] { return received().size() >= kCommand.size(); }, 2s));
    EXPECT_TRUE(golden_equal(received(), kCommand));
    expect_one_record("ZL-420");
}

TEST_F(EndToEnd, PrinterWithQueueIsOnlyLookedUp) {
    start();
    ASSERT_TRUE(e2e_world::add_queue(kQueue));
    auto dev = world->plug_printer(printer(), kDeviceId);
    ASSERT_TRUE(service_log::wait_for(kCloseLine, 10s));
    std::this_thread::sleep_for(500ms);

    EXPECT_EQ(thread_lines(), identification(kDeviceId, kUri, "ZL-420"));
    EXPECT_EQ(service_log::count("usb_io_ctrl::get_printer_name_from_device_uri：printer->name=" +
                                 kQueue.name + ", option->name=device-uri, option->value=" + kUri),
              1);
    EXPECT_EQ(dev->reset_count(), 0);
    EXPECT_TRUE(world->stats().requests().empty());
    EXPECT_TRUE(golden_equal(received(), ""));
}

TEST_F(EndToEnd, UnsupportedModelIsOnlyIdentified) {
    start();
    // Were CUPS asked, this queue's options would be logged.
    ASSERT_TRUE(e2e_world::add_queue({"Other", "usb://Zorv/ZL-110?serial=X1", "Other printer"}));
    const std::string id = "MFG:Zorv;CMD:ZPL;MDL:ZL-999;CLS:PRINTER;";
    auto dev = world->plug_printer(printer("1-3", "E2E0001", 0x0999), id);
    ASSERT_TRUE(service_log::wait_for(kCloseLine, 10s));
    std::this_thread::sleep_for(500ms);

    EXPECT_EQ(thread_lines(), identification(id, "usb://Zorv/ZL-999?serial=E2E0001", "ZL-999"));
    EXPECT_TRUE(
        service_log::starting_with("usb_io_ctrl::get_printer_name_from_device_uri").empty());
    EXPECT_EQ(dev->reset_count(), 0);
    EXPECT_TRUE(world->stats().requests().empty());
    EXPECT_TRUE(golden_equal(received(), ""));
}

TEST_F(EndToEnd, QueueThatNeverAppearsEndsAfterTenLooks) {
    start();
    // Every look walks this queue's options, so its device-uri line counts the looks.
    ASSERT_TRUE(e2e_world::add_queue({"Other", "usb://Zorv/ZL-110?serial=X1", "Other printer"}));
    auto dev = world->plug_printer(printer(), kDeviceId);
    ASSERT_TRUE(service_log::wait_for_prefix(kThread + ":sendInstallInfo,bRet=", 10s));
    const auto reported = clock_type::now();
    ASSERT_TRUE(service_log::wait_for_prefix(kLookupFailed, 15s));
    const auto failed = clock_type::now();
    ASSERT_TRUE(service_log::wait_for(kCloseLine, 5s));

    // Ten looks with a sleep after each, the tenth included.
    EXPECT_GE(failed - reported, 9500ms);
    EXPECT_LT(failed - reported, 12s);
    EXPECT_EQ(service_log::count("usb_io_ctrl::get_printer_name_from_device_uri：printer->name="
                                 "Other, option->name=device-uri, "
                                 "option->value=usb://Zorv/ZL-110?serial=X1"),
              11); // the first look before the reset, then the ten of the poll

    std::vector<std::string> expected = identification(kDeviceId, kUri, "ZL-420");
    expected.push_back(kThread + ":printer driver uninstall");
    expected.push_back(kThread + ":targetMachineId=" + machine_id_from_log());
    expected.push_back(kThread + ":sendInstallInfo,bRet=true");
    expected.push_back(kLookupFailed + ":device_uri=" + kUri + ", location=" + kLocationDecimal);
    expected.push_back(kLookupFailed + ": ipc_opened=true");
    EXPECT_EQ(thread_lines(), expected);
    EXPECT_EQ(dev->reset_count(), 1);
    expect_one_record("ZL-420");
    EXPECT_TRUE(golden_equal(received(), ""));
}

TEST_F(EndToEnd, WithoutControlProcessInstallationRunsButSendsNothing) {
    const auto started = clock_type::now();
    start(false);
    EXPECT_GE(clock_type::now() - started, 19s); // the connection attempts come first
    EXPECT_EQ(service_log::count("CreateFile:failed! Could not connect server: 20 second wait "
                                 "timed out"),
              1);
    EXPECT_EQ(service_log::starting_with("Server not ready yet. Retrying..., LastError=").size(),
              200u);

    auto dev = world->plug_printer(printer(), kDeviceId, kQueue);
    ASSERT_TRUE(service_log::wait_for(kLookupFailed + ": ipc_opened=false", 20s));
    ASSERT_TRUE(service_log::wait_for(kCloseLine, 5s));

    std::vector<std::string> expected = identification(kDeviceId, kUri, "ZL-420");
    expected.push_back(kThread + ":printer driver uninstall");
    expected.push_back(kThread + ":targetMachineId=" + machine_id_from_log());
    expected.push_back(kThread + ":sendInstallInfo,bRet=true");
    expected.push_back(kLookupFailed + ":device_uri=" + kUri + ", location=" + kLocationDecimal);
    expected.push_back(kLookupFailed + ": ipc_opened=false");
    EXPECT_EQ(thread_lines(), expected);
    EXPECT_EQ(dev->reset_count(), 1);
    expect_one_record("ZL-420");
}

TEST_F(EndToEnd, SecondPrinterDuringInstallationTimesOutAndIsDropped) {
    start();
    auto first = world->plug_printer(printer(), kDeviceId, kQueue, 2s);
    ASSERT_TRUE(service_log::wait_for(kThread + ":printer driver uninstall", 10s));
    const std::string second_id = "MFG:Zorv;CMD:ZPL;MDL:ZL-420;CLS:PRINTER;SN:E2E0002;";
    auto second = world->plug_printer(
        printer("1-4", "E2E0002"), second_id,
        queue_spec{"Second", "usb://Zorv/ZL-420?serial=E2E0002", "Second printer"});
    ASSERT_TRUE(service_log::wait_for(kWaiting, 5s));
    const auto waiting = clock_type::now();
    ASSERT_TRUE(service_log::wait_for(kWaitTimeout, 15s));
    EXPECT_GE(clock_type::now() - waiting, 9500ms);
    EXPECT_LT(clock_type::now() - waiting, 11500ms);
    ASSERT_TRUE(service_log::wait_for(kCloseLine, 5s));
    std::this_thread::sleep_for(1s);

    // The first printer is installed; the second was never opened.
    EXPECT_TRUE(wait_until([&] { return received().size() >= kCommand.size(); }, 2s));
    EXPECT_TRUE(golden_equal(received(), kCommand));
    EXPECT_EQ(first->reset_count(), 1);
    EXPECT_EQ(second->reset_count(), 0);
    EXPECT_TRUE(second->control_log().empty());
    EXPECT_EQ(service_log::count(kWaiting), 1);
    EXPECT_EQ(service_log::count(kCloseLine), 1);
    EXPECT_TRUE(service_log::starting_with(kThread + ":device_id=" + second_id).empty());
    expect_one_record("ZL-420");
}

TEST_F(EndToEnd, PrinterThatCannotBeOpenedFreesTheWayAtOnce) {
    start();
    auto broken = world->plug_printer(printer(), kDeviceId, std::nullopt, 300ms,
                                      // Another program holds the interface for good.
                                      [](emulated_device &d) { d.set_claim_busy(1 << 30); });
    ASSERT_TRUE(service_log::wait_for_prefix(kThread + ":open_device fail rc=", 10s));

    ASSERT_TRUE(e2e_world::add_queue({"Next", "usb://Zorv/ZL-420?serial=E2E0002", "Next"}));
    const auto plugged = clock_type::now();
    auto next = world->plug_printer(printer("1-4", "E2E0002"), kDeviceId);
    ASSERT_TRUE(service_log::wait_for(kCloseLine, 5s));
    EXPECT_LT(clock_type::now() - plugged, 3s);

    std::vector<std::string> expected = {kThread + ":open_device fail rc=-5012"};
    for (const std::string &l :
         identification(kDeviceId, "usb://Zorv/ZL-420?serial=E2E0002", "ZL-420"))
        expected.push_back(l);
    EXPECT_EQ(thread_lines(), expected);
    EXPECT_EQ(service_log::count(kWaiting), 0);
    EXPECT_EQ(broken->reset_count(), 0);
    EXPECT_EQ(next->reset_count(), 0);
    EXPECT_TRUE(world->stats().requests().empty());
    EXPECT_TRUE(golden_equal(received(), ""));
}

TEST_F(EndToEnd, PrinterWithoutSerialNumberIsKnownByItsLocation) {
    start();
    // Port 4 of the hub at port 2 of bus 1.
    const std::string uri = "usb://Zorv/ZL-420?location=1240000";
    device_spec spec = printer("1-2.4");
    spec.serial_index = 0;
    auto dev = world->plug_printer(spec, kDeviceId, queue_spec{"NoSerial", uri, "No serial"});
    const std::string command = "{\"cmdType\":\"drvInstall\",\"modelName\":\"ZL-420\","
                                "\"printerName\":\"No serial\",\"result\":0}";
    ASSERT_TRUE(service_log::wait_for(kThread + ":cmdModel=" + command, 20s));

    EXPECT_EQ(service_log::count("usb_io_ctrl::hotplug_callback：location=1240000"), 1);
    EXPECT_EQ(service_log::count(kThread + ":device_uri=" + uri), 1);
    EXPECT_TRUE(wait_until([&] { return received().size() >= command.size(); }, 2s));
    EXPECT_TRUE(golden_equal(received(), command));
    EXPECT_EQ(dev->reset_count(), 1);
}

// A printer pulled out while its installation runs: the thread ends on the vanished device, the
// service keeps running, and the next printer is installed. These cases also run in the
// sanitizer pass.
class PulledOut : public EndToEnd {
  protected:
    // Plugs in the next printer once the departure is handled; it must be installed, not
    // dropped after waiting for a slot that was never freed.
    void expect_next_printer_installed() {
        ASSERT_TRUE(service_log::wait_for(kLeft, 5s));
        const std::string before = received();
        const std::string command = "{\"cmdType\":\"drvInstall\",\"modelName\":\"ZL-420\","
                                    "\"printerName\":\"Next printer\",\"result\":0}";
        auto next = world->plug_printer(
            printer("1-4", "E2E0002"), "MFG:Zorv;CMD:ZPL;MDL:ZL-420;CLS:PRINTER;SN:E2E0002;",
            queue_spec{"Next", "usb://Zorv/ZL-420?serial=E2E0002", "Next printer"});
        ASSERT_TRUE(service_log::wait_for(kThread + ":cmdModel=" + command, 20s));
        EXPECT_TRUE(
            wait_until([&] { return received().size() >= before.size() + command.size(); }, 2s));
        EXPECT_TRUE(golden_equal(received(), before + command));
        EXPECT_EQ(service_log::count(kWaitTimeout), 0);
        EXPECT_EQ(next->reset_count(), 1);
    }
};

TEST_F(PulledOut, DuringThePoll) {
    start();
    auto dev = world->plug_printer(printer(), kDeviceId);
    ASSERT_TRUE(service_log::wait_for_prefix(kThread + ":sendInstallInfo,bRet=", 10s));
    world->bed().remove_device(dev);
    ASSERT_TRUE(service_log::wait_for(kLeft, 5s));
    // The poll does not touch the printer, so a queue that shows up now is still announced.
    ASSERT_TRUE(e2e_world::add_queue(kQueue));
    ASSERT_TRUE(service_log::wait_for(kThread + ":cmdModel=" + kCommand, 5s));
    ASSERT_TRUE(service_log::wait_for(kCloseLine, 5s));
    EXPECT_EQ(dev->reset_count(), 1);
    expect_next_printer_installed();
}

TEST_F(PulledOut, DuringTheOpen) {
    start();
    // The claim is refused until the printer goes, so the thread is still opening it.
    auto dev = world->plug_printer(printer(), kDeviceId, std::nullopt, 300ms,
                                   [](emulated_device &d) { d.set_claim_busy(1 << 30); });
    ASSERT_TRUE(wait_until([&] { return !dev->interface_log().empty(); }, 10s));
    world->bed().remove_device(dev);
    ASSERT_TRUE(service_log::wait_for(kThread + ":open_device fail rc=-5012", 5s));
    EXPECT_EQ(thread_lines(), std::vector<std::string>{kThread + ":open_device fail rc=-5012"});
    expect_next_printer_installed();
}

TEST_F(PulledOut, DuringTheDeviceIdRead) {
    start();
    auto dev =
        world->plug_printer(printer(), kDeviceId, std::nullopt, 300ms, [this](emulated_device &d) {
            d.on_next_control(0xA1, 0,
                              [this] { world->bed().remove_device(world->bed().device("1-3")); });
        });
    ASSERT_TRUE(service_log::wait_for(kCloseLine, 10s));
    // Without a device ID the printer is known by its place only, and is no supported model.
    EXPECT_EQ(service_log::count("usb_io_ctrl::libusb_control_transfer:error_code=-4"), 1);
    EXPECT_EQ(thread_lines(),
              identification("", "usb://Unknown/Printer?location=" + kLocationHex, ""));
    EXPECT_EQ(dev->reset_count(), 0);
    expect_next_printer_installed();
}

} // namespace
