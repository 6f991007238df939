// A connected Unix stream socket carrying one-line messages: the control
// protocol on both the library's and the client's side.
#pragma once

#include <string>

namespace goodixsim {

class LineSocket
{
public:
    enum class ReadResult { Line, Closed, TooLong };

    // Takes ownership of fd.
    explicit LineSocket(int fd);
    ~LineSocket();
    LineSocket(const LineSocket &) = delete;
    LineSocket &operator=(const LineSocket &) = delete;

    // Connects to the socket at path; on failure returns -1 and describes
    // the reason in *error.
    static int connectTo(const std::string &path, std::string *error);

    // Reads up to the next newline, which is not part of *line. A line
    // longer than maxLineLength is refused rather than buffered.
    ReadResult readLine(std::string *line);
    // Sends line and a newline; false if the peer has gone.
    bool writeLine(const std::string &line);

    static constexpr size_t maxLineLength = 64 * 1024;

private:
    int m_fd;
    std::string m_buffer;
};

} // namespace goodixsim
