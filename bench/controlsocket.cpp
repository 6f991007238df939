/*
 * Makes a new stream connection for each request, sends the line in one write and collects the
 * answer a byte at a time until a newline, which is not stored, or the end of the stream.
 */
#include "controlsocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace bench {

bool sendControlLine(const std::string &path, const std::string &line, std::string *reply)
{
    const auto fail = [reply](const std::string &why) {
        if (reply)
            *reply = "error: " + why;
        return false;
    };
    if (reply)
        reply->clear();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must leave room for a closing zero, which the zeroed address supplies, hence >= and
    // not >.
    if (path.size() >= sizeof address.sun_path)
        return fail("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        // Turned into text before close, which may overwrite errno.
        const std::string why = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return fail("cannot reach " + path + ": " + why);
    }
    const std::string request = line + '\n';
    const bool sent = write(fd, request.data(), request.size()) == ssize_t(request.size());
    char c;
    while (sent && reply && read(fd, &c, 1) == 1 && c != '\n')
        reply->push_back(c);
    close(fd);
    return sent || fail("cannot write to " + path);
}

} // namespace bench
