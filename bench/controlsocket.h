// One line to a control socket (the simulated sensor's, or the virtual
// device's of the peer's library) and, where the other side answers, its
// one-line reply.
#pragma once

#include <string>

namespace bench {

// Connects to the Unix socket at path and writes line and a newline; then
// reads one line into *reply if reply is given. False (with *reply, if
// given, saying why) when the socket cannot be reached or written.
bool sendControlLine(const std::string &path, const std::string &line, std::string *reply);

} // namespace bench
