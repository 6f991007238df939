// The C-style escaping of the call record, template files and control
// command texts.
#pragma once

#include <cstddef>
#include <string>

namespace goodixsim {

// Writes printable ASCII (space included) as is and everything else as \\,
// \t, \n or \xNN, so the text never contains a tab or a newline.
std::string escapeText(const char *data, size_t size);
std::string escapeText(const std::string &text);

// Reverses escapeText, also reading \s as a space (command words cannot
// hold a raw one). Returns false on a malformed escape.
bool unescapeText(const std::string &escaped, std::string *text);

} // namespace goodixsim
