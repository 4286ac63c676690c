/*
 * Gathers the text helpers and the machine identifier used by the service. read_machine_id runs
 * the platform's shell command through execute_cmd, folds the answer to lower case and hashes it,
 * so callers receive a digest and not the UUID itself. The two URI getters share value_after and
 * differ only in the key they pass.
 */
#include "common/ZorvUtils.h"

#include <cstring>

#include <openssl/evp.h>

#include "common/ZorvLogger.h"
#include "common/execute_cmd.h"
#include "common/platform_uuid_command.h"

namespace {

// The POSIX locale's isspace, fixed here so the service's locale cannot widen it.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Empty only when the digest cannot be computed (out of memory inside libcrypto).
std::string sha256_hex(const std::string &data) {
    // Sized for the largest digest libcrypto offers; SHA-256 fills 32 bytes, which become 64 hex
    // digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &digest_length, EVP_sha256(), nullptr) != 1)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest_length * 2);
    for (unsigned int i = 0; i < digest_length; ++i) {
        // High half first, so the byte 0x3a becomes "3a".
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0f]);
    }
    return hex;
}

std::string value_after(const std::string &uri, const char *key) {
    const std::size_t start = uri.find(key);
    if (start == std::string::npos)
        return std::string();
    // For "?serial=AB12&interface=1" the key starts at 1, the value at 8 and the '&' is at 12,
    // which gives "AB12". Percent escapes are not decoded.
    const std::size_t from = start + strlen(key);
    const std::size_t end = uri.find('&', from);
    return uri.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

} // namespace

std::string ZorvUtils::read_machine_id() {
    // Has to start zeroed, because execute_cmd appends to the text already in the buffer.
    char output[256] = {};
    if (!execute_cmd(platform_uuid_command(), output, sizeof(output)))
        return std::string();
    std::string uuid(output);
    // The digest depends on letter case, so folding keeps the identifier the same whether the UUID
    // is reported in capitals or not.
    for (char &c : uuid) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    ZLOG_TRACE("ZorvUtils::read_machine_id:IOPlatformUUID={0}", uuid);
    return sha256_hex(uuid);
}

std::string ZorvUtils::trim(const std::string &text) {
    std::size_t first = 0;
    while (first < text.size() && is_space(text[first]))
        ++first;
    std::size_t last = text.size();
    // The bound last > first stops an all-blank text at length 0 instead of running below first.
    while (last > first && is_space(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::string ZorvUtils::remove_specific_chars(const std::string &text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (!is_space(c) && c != '#' && c != '/' && c != '\x7f')
            kept.push_back(c);
    }
    return kept;
}

bool ZorvUtils::contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

std::string ZorvUtils::get_serial_number_from_device_uri(std::string uri) {
    return value_after(uri, "serial=");
}

std::string ZorvUtils::get_location_from_device_uri(std::string uri) {
    return value_after(uri, "location=");
}
