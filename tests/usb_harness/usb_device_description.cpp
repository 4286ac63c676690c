/*
 * Builds descriptions of sample USB devices and turns a description into the bytes a device would
 * return. The spec functions fill a device_spec with one configuration and one interface; the
 * encode functions write its device, configuration and string descriptors in USB wire format.
 * Lengths and counts are computed from the description, so they follow when interfaces or
 * endpoints are added. An index that does not exist gives an empty vector, which the emulated
 * device answers with a stall.
 */
#include "usb_device_description.h"

namespace usb_harness {

namespace {
// USB descriptors are little-endian: 0x0200 is written as 0x00 0x02.
void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xff));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

altsetting_spec bulk_pair(uint8_t cls, uint8_t subclass, uint8_t protocol) {
    altsetting_spec alt;
    alt.interface_class = cls;
    alt.interface_subclass = subclass;
    alt.interface_protocol = protocol;
    // Endpoint 1 in both directions: bit 7 of the address marks IN, attribute 2 means bulk, and
    // 512 is the high-speed bulk packet size.
    alt.endpoints = {{0x01, 2, 512, 0}, {0x81, 2, 512, 0}};
    return alt;
}
} // namespace

device_spec printer_spec(uint16_t vendor_id, uint16_t product_id, const std::string &sysfs_name,
                         const std::string &serial) {
    device_spec d;
    d.sysfs_name = sysfs_name;
    d.vendor_id = vendor_id;
    d.product_id = product_id;
    d.manufacturer_index = 1;
    d.product_index = 2;
    // Index 0 tells the host that there is no serial string, so string 3 is left out as well.
    d.serial_index = serial.empty() ? 0 : 3;
    d.strings[1] = "Test Maker";
    d.strings[2] = "Test Label Printer";
    if (!serial.empty())
        d.strings[3] = serial;
    config_spec c;
    // Class 7, subclass 1, protocol 2 is a bidirectional USB printer.
    c.interfaces.push_back({0, {bulk_pair(7, 1, 2)}});
    d.configs.push_back(c);
    return d;
}

device_spec hub_spec(const std::string &sysfs_name) {
    device_spec d;
    d.sysfs_name = sysfs_name;
    d.device_class = 9;
    d.vendor_id = 0x1d6b;
    d.product_id = 0x0002;
    altsetting_spec alt;
    alt.interface_class = 9;
    // One interrupt IN endpoint (attribute 3) with 4-byte packets.
    alt.endpoints = {{0x81, 3, 4, 12}};
    config_spec c;
    // Bit 7 is always set, bit 6 means self-powered and bit 5 remote wakeup.
    c.attributes = 0xE0;
    c.interfaces.push_back({0, {alt}});
    d.configs.push_back(c);
    return d;
}

device_spec keyboard_spec(const std::string &sysfs_name) {
    device_spec d;
    d.sysfs_name = sysfs_name;
    d.vendor_id = 0x046d;
    d.product_id = 0xc31c;
    altsetting_spec alt;
    // Class 3, subclass 1, protocol 1 is a HID boot keyboard.
    alt.interface_class = 3;
    alt.interface_subclass = 1;
    alt.interface_protocol = 1;
    alt.endpoints = {{0x81, 3, 8, 10}};
    config_spec c;
    // As for the hub but without bit 6, so the keyboard is bus-powered.
    c.attributes = 0xA0;
    c.interfaces.push_back({0, {alt}});
    d.configs.push_back(c);
    return d;
}

device_spec vendor_device_spec(uint16_t vendor_id, uint16_t product_id,
                               const std::string &sysfs_name) {
    device_spec d;
    d.sysfs_name = sysfs_name;
    d.device_class = 0xff;
    d.vendor_id = vendor_id;
    d.product_id = product_id;
    config_spec c;
    c.interfaces.push_back({0, {bulk_pair(0xff, 0, 0)}});
    d.configs.push_back(c);
    return d;
}

std::vector<uint8_t> encode_device_descriptor(const device_spec &s) {
    // The fixed length of 18 bytes and type 1 (device); the fields below must add up to that
    // length.
    std::vector<uint8_t> out = {18, 1};
    put16(out, s.bcd_usb);
    out.insert(out.end(), {s.device_class, s.device_subclass, s.device_protocol, s.max_packet0});
    put16(out, s.vendor_id);
    put16(out, s.product_id);
    put16(out, s.bcd_device);
    out.insert(out.end(), {s.manufacturer_index, s.product_index, s.serial_index,
                           static_cast<uint8_t>(s.configs.size())});
    return out;
}

std::vector<uint8_t> encode_config_descriptor(const device_spec &s, size_t index) {
    if (index >= s.configs.size())
        return {};
    const config_spec &c = s.configs[index];
    // The body is built first because the header carries the total length. Each alternate setting
    // gets its own interface descriptor, directly followed by its endpoints.
    std::vector<uint8_t> body;
    for (const interface_spec &itf : c.interfaces) {
        for (const altsetting_spec &alt : itf.altsettings) {
            body.insert(body.end(),
                        {9, 4, itf.number, alt.alternate,
                         static_cast<uint8_t>(alt.endpoints.size()), alt.interface_class,
                         alt.interface_subclass, alt.interface_protocol, alt.string_index});
            for (const endpoint_spec &ep : alt.endpoints) {
                body.insert(body.end(), {7, 5, ep.address, ep.attributes});
                put16(body, ep.max_packet);
                body.push_back(ep.interval);
            }
        }
    }
    // libusb accepts at most 32 interfaces per configuration and rejects the whole
    // configuration otherwise; the lengths stay consistent so enumeration still succeeds.
    const uint8_t num_interfaces = c.unreadable ? 0xff : static_cast<uint8_t>(c.interfaces.size());
    std::vector<uint8_t> out = {9, 2};
    // The total covers this 9-byte header and the body: one interface with two endpoints gives 9 +
    // 9 + 7 + 7 = 32.
    put16(out, static_cast<uint16_t>(9 + body.size()));
    out.insert(out.end(), {num_interfaces, c.value, c.string_index, c.attributes, c.max_power});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The device descriptor comes first, then each configuration in index order.
std::vector<uint8_t> encode_descriptors(const device_spec &s) {
    std::vector<uint8_t> out = encode_device_descriptor(s);
    for (size_t i = 0; i < s.configs.size(); ++i) {
        std::vector<uint8_t> c = encode_config_descriptor(s, i);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

std::vector<uint8_t> encode_string_descriptor(const device_spec &s, uint8_t index) {
    // The length byte is filled in at the end; 3 is the string type. Index 0 lists the language
    // ids instead of text.
    std::vector<uint8_t> out = {0, 3};
    if (index == 0) {
        for (uint16_t id : s.langids)
            put16(out, id);
    } else {
        auto it = s.strings.find(index);
        if (it == s.strings.end())
            return {};
        // Each byte becomes one UTF-16 unit, which is right for ASCII text but not for multi-byte
        // UTF-8.
        for (unsigned char ch : it->second)
            put16(out, ch);
    }
    // 254 bytes leave room for 126 units after the 2-byte header.
    if (out.size() > 254)
        out.resize(254); // bLength is one byte; keep whole UTF-16 units
    out[0] = static_cast<uint8_t>(out.size());
    return out;
}

std::vector<uint8_t> device_id_reply(const std::string &text) {
    // The big-endian length prefix counts its own two bytes: 300 characters give 302, sent as 0x01
    // 0x2E.
    const size_t len = text.size() + 2;
    std::vector<uint8_t> out;
    out.reserve(len);
    out.push_back(static_cast<uint8_t>((len >> 8) & 0xff));
    out.push_back(static_cast<uint8_t>(len & 0xff));
    for (unsigned char ch : text)
        out.push_back(ch);
    return out;
}

} // namespace usb_harness
