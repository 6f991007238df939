/*
 * Carries newline-terminated lines over a stream socket, for the control server and its client
 * alike. connectTo() gives the client a connected descriptor; a LineSocket takes a descriptor over
 * and closes it when destroyed. A stream keeps no message boundaries, so readLine() collects
 * chunks in m_buffer, where bytes beyond the returned line wait for the next call.
 */
#include "linesocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace goodixsim {

LineSocket::LineSocket(int fd)
    : m_fd(fd)
{ }

LineSocket::~LineSocket()
{
    ::close(m_fd);
}

int LineSocket::connectTo(const std::string &path, std::string *error)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        *error = "socket path too long: " + path;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("cannot create a socket: ") + std::strerror(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        *error = "cannot connect to " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

LineSocket::ReadResult LineSocket::readLine(std::string *line)
{
    for (;;) {
        // Searching before reading matters: if "a\nb\n" arrives in one chunk, the second call must
        // return b from the buffer instead of blocking in read().
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line->assign(m_buffer, 0, end);
            m_buffer.erase(0, end + 1);
            return ReadResult::Line;
        }
        // Reached only while the buffer holds no newline, this bounds what a peer that never ends
        // its line can pile up. A line completed by the last chunk may still exceed the limit a
        // little.
        if (m_buffer.size() > maxLineLength)
            return ReadResult::TooLong;

        char chunk[4096];
        const ssize_t count = ::read(m_fd, chunk, sizeof(chunk));
        if (count < 0 && errno == EINTR)
            continue;
        // End of stream and read errors look the same to the caller, and a last line without its
        // newline is dropped.
        if (count <= 0)
            return ReadResult::Closed;
        m_buffer.append(chunk, static_cast<size_t>(count));
    }
}

bool LineSocket::writeLine(const std::string &line)
{
    const std::string data = line + '\n';
    size_t done = 0;
    // One send() may take only part of the data; done marks where the next one goes on.
    while (done < data.size()) {
        // MSG_NOSIGNAL: a client that hangs up early must not raise SIGPIPE
        // in the process that loaded the library.
        const ssize_t count = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<size_t>(count);
    }
    return true;
}

} // namespace goodixsim
