/*
 * Turns arbitrary bytes into a single line of printable ASCII and back. Both directions work in
 * one pass over the input; unescapeText() builds its result aside and hands it over only once the
 * whole input has parsed, so a failure leaves the caller's string as it was.
 */
#include "escape.h"

namespace goodixsim {

namespace {

// Returns 0 to 15, or -1 for a character that is no hex digit. Capitals are read too, although
// escapeText() writes lower case.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string escapeText(const char *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        // Must be unsigned: as a negative char, a byte such as 0xe9 would give a negative index
        // into digits below.
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xf];
        }
    }
    return out;
}

std::string escapeText(const std::string &text)
{
    return escapeText(text.data(), text.size());
}

bool unescapeText(const std::string &escaped, std::string *text)
{
    std::string out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            out += escaped[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the text is
        // malformed.
        if (++i == escaped.size())
            return false;
        switch (escaped[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 's':
            out += ' ';
            break;
        case 'x': {
            // i is at the x, so the second digit sits at i + 2: a text ending in \x4 fails here,
            // while \x41 gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= escaped.size())
                return false;
            const int high = hexValue(escaped[i + 1]);
            const int low = hexValue(escaped[i + 2]);
            if (high < 0 || low < 0)
                return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    *text = std::move(out);
    return true;
}

} // namespace goodixsim
