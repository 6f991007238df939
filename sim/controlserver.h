// The control socket: accepts clients and answers each command line with
// the handler's reply line.
#pragma once

#include <functional>
#include <string>

namespace goodixsim {

class ControlServer
{
public:
    using Handler = std::function<std::string(const std::string &command)>;

    // Binds the socket at path (replacing a stale one) and starts the accept
    // thread, which runs until the process ends: the object must never be
    // destroyed. On failure returns false and describes it in *error.
    bool listen(const std::string &path, Handler handler, std::string *error);

private:
    void acceptClients();
    void serve(int fd);

    int m_fd = -1;
    Handler m_handler;
};

} // namespace goodixsim
