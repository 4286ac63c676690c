#include "cups_support/ppd_normalize.h"

#include <cstdio>
#include <cstring>

#include "cups_support/cups_string.h"

namespace zorv {

namespace {

// A model-family word at the start of the text and the maker's name to put before the text;
// skip_word drops the word itself from what follows.
struct prefix_rule {
    const char *literal;
    const char *maker;
    bool skip_word;
};

const prefix_rule kPrefixRules[] = {
    {"XPrint ", "Xerox ", false},
    {"Eastman", "Kodak ", true},
    {"laserwriter", "Apple LaserWriter", true},
    {"colorpoint", "Seiko ", false},
    {"fiery", "EFI ", false},
    {"ps ", "Canon ", false},
    {"colorpass", "Canon ", false},
    {"designjet", "HP ", false},
    {"deskjet", "HP ", false},
};

bool starts_with(const char *text, const char *literal) {
    return _cups_strncasecmp(text, literal, std::strlen(literal)) == 0;
}

// Copies at most size - 1 bytes and a NUL; size is above 0.
void bounded_copy(char *buffer, const char *text, size_t size) {
    size_t length = std::strlen(text);
    if (length > size - 1)
        length = size - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

// Corrects a maker's name at the start of the buffer; the first matching rule is the only one.
void apply_postfix_rules(char *buffer) {
    if (starts_with(buffer, "agfa")) {
        std::memcpy(buffer, "AGFA", 4);
    } else if (starts_with(buffer, "Hewlett-Packard hp ")) {
        std::memcpy(buffer, "HP", 2);
        _cups_strcpy(buffer + 2, buffer + 18);
    } else if (starts_with(buffer, "Hewlett-Packard ")) {
        std::memcpy(buffer, "HP", 2);
        _cups_strcpy(buffer + 2, buffer + 15);
    } else if (starts_with(buffer, "Lexmark International")) {
        // Keeps "Lexmark " in the input's own case; a rest that starts with a space leaves two.
        _cups_strcpy(buffer + 8, buffer + 21);
    } else if (starts_with(buffer, "herk")) {
        std::memcpy(buffer, "LHAG", 4);
    } else if (starts_with(buffer, "linotype")) {
        std::memcpy(buffer, "LHAG", 4);
        _cups_strcpy(buffer + 4, buffer + 8);
    }
}

} // namespace

char *_ppdNormalizeMakeAndModel(const char *make_and_model, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return nullptr;
    buffer[0] = '\0';
    if (make_and_model == nullptr)
        return nullptr;

    const char *text = make_and_model;
    while (is_cups_space(*text))
        text++;

    if (*text == '(') {
        bounded_copy(buffer, text + 1, size);
        if (char *close = std::strrchr(buffer, ')'))
            *close = '\0';
    } else {
        const prefix_rule *match = nullptr;
        for (const prefix_rule &rule : kPrefixRules) {
            if (starts_with(text, rule.literal)) {
                match = &rule;
                break;
            }
        }
        if (match != nullptr) {
            const char *rest = match->skip_word ? text + std::strlen(match->literal) : text;
            std::snprintf(buffer, size, "%s%s", match->maker, rest);
        } else {
            bounded_copy(buffer, text, size);
        }
    }

    apply_postfix_rules(buffer);

    size_t length = std::strlen(buffer);
    while (length > 0 && is_cups_space(buffer[length - 1]))
        buffer[--length] = '\0';
    return buffer[0] != '\0' ? buffer : nullptr;
}

} // namespace zorv
