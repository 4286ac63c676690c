/*
 * Walks the CUPS destinations once, noting per destination whether its URI matches and where its
 * description lies, and decides only after its last option.
 */
#include "install/scan_dests_for_device_uri.h"

#include <cstring>

#include "common/ZorvLogger.h"
#include "common/ZorvUtils.h"

std::string scan_dests_for_device_uri(int num_dests, const cups_dest_t *dests,
                                      const char *device_uri) {
    for (int i = 0; i < num_dests; ++i) {
        const cups_dest_t &dest = dests[i];
        if (dest.num_options <= 0)
            continue;
        // Both start afresh for each destination, so one queue's URI cannot pair with another
        // queue's description.
        bool matched = false;
        const char *info = nullptr;
        // Every option is logged, so the walk goes on past a match.
        for (int j = 0; j < dest.num_options; ++j) {
            const cups_option_t &option = dest.options[j];
            ZLOG_TRACE("usb_io_ctrl::get_printer_name_from_device_uri：printer->name={0}, "
                       "option->name={1}, option->value={2}",
                       dest.name, option.name, option.value);
            // The null test comes before the second strcmp, which must not be given a null
            // pointer.
            if (std::strcmp(option.name, "device-uri") == 0 && device_uri != nullptr &&
                std::strcmp(option.value, device_uri) == 0)
                matched = true;
            if (std::strcmp(option.name, "printer-info") == 0)
                info = option.value;
        }
        // A match without a description does not end the search, since a later queue may share the
        // URI.
        if (matched && info != nullptr)
            return ZorvUtils::trim(info);
    }
    return std::string();
}
