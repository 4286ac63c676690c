#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace usb_harness {

// One endpoint of an alternate setting.
struct endpoint_spec {
    uint8_t address = 0;    // bEndpointAddress: bit 7 set for IN
    uint8_t attributes = 2; // bmAttributes: 2 bulk, 3 interrupt
    uint16_t max_packet = 512;
    uint8_t interval = 0;
};

// One alternate setting (one interface descriptor) of an interface.
struct altsetting_spec {
    uint8_t alternate = 0; // bAlternateSetting
    uint8_t interface_class = 0;
    uint8_t interface_subclass = 0;
    uint8_t interface_protocol = 0;
    uint8_t string_index = 0; // iInterface
    std::vector<endpoint_spec> endpoints;
};

// One interface of a configuration: its number and its alternate settings, in order.
struct interface_spec {
    uint8_t number = 0; // bInterfaceNumber of every alternate setting
    std::vector<altsetting_spec> altsettings;
};

// One configuration. `unreadable` keeps it in the device's descriptors but makes libusb refuse
// to parse it (libusb_get_config_descriptor fails with LIBUSB_ERROR_IO); the device still
// enumerates.
struct config_spec {
    uint8_t value = 1;        // bConfigurationValue
    uint8_t string_index = 0; // iConfiguration
    uint8_t attributes = 0xC0;
    uint8_t max_power = 50;
    std::vector<interface_spec> interfaces;
    bool unreadable = false;
};

// A whole emulated USB device, read as its descriptors plus its place in the tree.
struct device_spec {
    // sysfs name: "<bus>-<port>[.<port>...]", e.g. "1-3" or "1-3.2" (behind the hub at "1-3").
    std::string sysfs_name = "1-3";
    uint8_t devnum = 0; // device address; 0 picks the next free one on the bus

    uint16_t bcd_usb = 0x0200;
    uint8_t device_class = 0;
    uint8_t device_subclass = 0;
    uint8_t device_protocol = 0;
    uint8_t max_packet0 = 64;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t bcd_device = 0x0100;
    uint8_t manufacturer_index = 0; // iManufacturer
    uint8_t product_index = 0;      // iProduct
    uint8_t serial_index = 0;       // iSerialNumber
    std::vector<config_spec> configs;

    // String descriptors: index -> ASCII text, served as UTF-16LE. Index 0 is the language list.
    std::map<uint8_t, std::string> strings;
    std::vector<uint16_t> langids = {0x0409};

    uint8_t active_config = 1; // sysfs bConfigurationValue; 0 when unconfigured
    unsigned speed = 480;      // sysfs speed in Mbit/s
};

// A printer: device class 0, one configuration (value 1) with interface 0, class 7 subclass 1
// protocol 2, a bulk OUT 0x01 and a bulk IN 0x81 endpoint; strings 1 maker, 2 product,
// 3 serial (set serial_index to 0 for a printer without one).
device_spec printer_spec(uint16_t vendor_id, uint16_t product_id,
                         const std::string &sysfs_name = "1-3",
                         const std::string &serial = "SN0001");
// A hub (class 9) with one interrupt IN endpoint; added on its own for nested sysfs names.
device_spec hub_spec(const std::string &sysfs_name);
// A boot keyboard (interface class 3) with one interrupt IN endpoint.
device_spec keyboard_spec(const std::string &sysfs_name);
// A vendor-specific device (class 0xFF) that is no printer.
device_spec vendor_device_spec(uint16_t vendor_id, uint16_t product_id,
                               const std::string &sysfs_name = "1-4");

// The raw descriptors as sysfs "descriptors" holds them: device descriptor, then each
// configuration with its interface and endpoint descriptors.
std::vector<uint8_t> encode_descriptors(const device_spec &spec);
// The device descriptor alone (18 bytes).
std::vector<uint8_t> encode_device_descriptor(const device_spec &spec);
// Configuration `index` with everything under it; empty when there is no such index.
std::vector<uint8_t> encode_config_descriptor(const device_spec &spec, size_t index);
// String descriptor `index` (0: the language list); empty when the table lacks it.
std::vector<uint8_t> encode_string_descriptor(const device_spec &spec, uint8_t index);

// A device ID as a printer sends it: two-byte big-endian length (counting itself), then text.
std::vector<uint8_t> device_id_reply(const std::string &text);

} // namespace usb_harness
