#pragma once

#include <string>

// Names come from users and from the file system: a log line or a message
// shows them quoted, with control characters and other bytes outside
// printable ASCII as \xNN, so that no name can forge a line of its own.
std::string quotedName(const std::string &name);
