#pragma once

#include <string>

// Stateless helpers of the service core; never instantiated.
class ZorvUtils {
  public:
    ZorvUtils() = delete;

    // Returns the SHA-256 of the lower-cased platform UUID as 64 lower-case hex digits; empty
    // when the platform query cannot be started.
    static std::string read_machine_id();

    // Returns `text` without leading and trailing whitespace; never fails.
    static std::string trim(const std::string &text);

    // Returns `text` without whitespace, '#', '/' and DEL; never fails.
    static std::string remove_specific_chars(const std::string &text);

    // Returns whether `part` occurs in `text`, case-sensitively; true for an empty part.
    static bool contains(const std::string &text, const std::string &part);

    // Returns the value after "serial=" up to '&' or the end; empty when there is none.
    static std::string get_serial_number_from_device_uri(std::string uri);

    // Returns the value after "location=" up to '&' or the end; empty when there is none.
    static std::string get_location_from_device_uri(std::string uri);
};
