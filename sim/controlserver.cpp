/*
 * Serves a line-based command protocol on a Unix stream socket. listen() sets the socket up and
 * starts a detached accept thread, which hands each connection to a detached thread of its own.
 * There serve() reads a command, passes it to the handler and writes back the reply until the
 * client leaves. The client threads share the one handler without a lock here, so it can run on
 * several threads at once.
 */
#include "controlserver.h"

#include "linesocket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace goodixsim {

bool ControlServer::listen(const std::string &path, Handler handler, std::string *error)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The terminating NUL must fit too, so a path of exactly sizeof(sun_path) bytes is already
    // refused.
    if (path.size() >= sizeof(address.sun_path)) {
        *error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        *error = std::string("cannot create a socket: ") + std::strerror(errno);
        return false;
    }
    // A socket file left by an earlier process would make bind fail.
    ::unlink(path.c_str());
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(m_fd, 8) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    // The handler must be in place before the thread starts, since the first client may need it at
    // once.
    m_handler = std::move(handler);
    std::thread(&ControlServer::acceptClients, this).detach();
    return true;
}

void ControlServer::acceptClients()
{
    for (;;) {
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // An aborted connection concerns only that client, so accepting goes on; other errors
            // end the thread.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            std::fprintf(stderr, "goodix-sim: control socket stopped: %s\n", std::strerror(errno));
            return;
        }
        // Each client on its own thread, so one that stays connected does
        // not lock the others out.
        try {
            std::thread(&ControlServer::serve, this, client).detach();
        } catch (const std::system_error &) {
            ::close(client);
        }
    }
}

void ControlServer::serve(int fd)
{
    // Owns fd from here on, so each return below also closes the connection.
    LineSocket socket(fd);
    std::string command;
    for (;;) {
        switch (socket.readLine(&command)) {
        case LineSocket::ReadResult::Line:
            if (!socket.writeLine(m_handler(command)))
                return;
            break;
        case LineSocket::ReadResult::TooLong:
            socket.writeLine("error line too long");
            return;
        case LineSocket::ReadResult::Closed:
            return;
        }
    }
}

} // namespace goodixsim
