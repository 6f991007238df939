// The C-style escaping used by control commands, the call record and
// template files.
#pragma once

#include <cstddef>
#include <string>

namespace goodixsim {

enum class SpaceStyle { Literal, Escaped };

// Writes printable ASCII as is and everything else as \\, \t, \n or \xNN,
// so a record line or a command word never contains a tab or a newline.
// With SpaceStyle::Escaped a space becomes \s, as command words need.
std::string escapeText(const char *data, size_t size, SpaceStyle spaces = SpaceStyle::Literal);
std::string escapeText(const std::string &text, SpaceStyle spaces = SpaceStyle::Literal);

// Reverses escapeText (either style). Returns false on a malformed escape.
bool unescapeText(const std::string &escaped, std::string *text);

} // namespace goodixsim
