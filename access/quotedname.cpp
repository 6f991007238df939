/*
 * Builds a quoted, printable ASCII form of a name, byte by byte.
 */
#include "quotedname.h"

#include <cstdio>

std::string quotedName(const std::string &name)
{
    std::string text = "\"";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // The quote and the backslash are escaped too, so the text stays unambiguous; a newline
        // becomes \x0a.
        if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text + "\"";
}
