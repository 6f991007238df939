// goodix-sim-ctl: sends control commands to the simulated sensor library.
#include "linesocket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

using goodixsim::LineSocket;

namespace {

// Serves both as the result of send() and as the exit status; usage errors in main() share the
// value Unreachable.
enum ExitCode { ReplyOk = 0, ReplyError = 1, Unreachable = 2 };

const char usage[] = "Usage: goodix-sim-ctl [--dir DIR] COMMAND...\n"
                     "\n"
                     "Sends COMMAND (its words joined by spaces) to the simulated sensor library\n"
                     "through the socket DIR/control and prints the reply line. Without COMMAND\n"
                     "and with standard input not a terminal, sends each line read from it\n"
                     "(blank lines and lines starting with # are skipped).\n"
                     "\n"
                     "  --dir DIR   the simulator's folder (default: $GOODIX_SIM_DIR, else\n"
                     "              /run/goodix-sim)\n"
                     "  --help      show this text\n"
                     "\n"
                     "Exit status: 0 when every reply is ok, 1 when a reply is an error,\n"
                     "2 when the socket cannot be reached.\n";

// Sends one command and prints the reply; Unreachable if there is none.
int send(LineSocket &socket, const std::string &command, const std::string &path)
{
    std::string reply;
    // An overlong reply counts as no reply, just like a closed connection.
    if (!socket.writeLine(command) || socket.readLine(&reply) != LineSocket::ReadResult::Line) {
        std::fprintf(stderr, "goodix-sim-ctl: no reply from %s\n", path.c_str());
        return Unreachable;
    }
    std::printf("%s\n", reply.c_str());
    // Replies to piped input appear as they come.
    std::fflush(stdout);
    // The word ok must stand alone or be followed by a space: "ok 3" succeeds, "okay" is an error.
    return reply == "ok" || reply.compare(0, 3, "ok ") == 0 ? ReplyOk : ReplyError;
}

} // namespace

int main(int argc, char **argv)
{
    const char *envDir = std::getenv("GOODIX_SIM_DIR");
    // An empty GOODIX_SIM_DIR counts as unset.
    std::string dir = envDir && *envDir ? envDir : "/run/goodix-sim";
    int first = 1;
    // Options end at the first argument without a leading dash, so a later word such as -1 stays
    // part of the command. Afterwards first is the index of the first command word.
    for (; first < argc && argv[first][0] == '-'; ++first) {
        const std::string option = argv[first];
        if (option == "--help" || option == "-h") {
            std::fputs(usage, stdout);
            return ReplyOk;
        }
        // A --dir that is the last argument fails this test and the next one, and so ends as a bad
        // option.
        if (option == "--dir" && first + 1 < argc) {
            dir = argv[++first];
        } else if (option.compare(0, 6, "--dir=") == 0) {
            dir = option.substr(6);
        } else {
            std::fprintf(stderr, "goodix-sim-ctl: bad option %s\n%s", option.c_str(), usage);
            return Unreachable;
        }
    }

    std::string command;
    // Only words after the first get a space before them: the arguments a, b and c make "a b c".
    for (int i = first; i < argc; ++i)
        command += (i > first ? " " : "") + std::string(argv[i]);
    // At a terminal, reading commands would just wait silently for typing, so the usage text is
    // shown instead.
    if (command.empty() && isatty(STDIN_FILENO)) {
        std::fputs(usage, stderr);
        return Unreachable;
    }

    const std::string path = dir + "/control";
    std::string error;
    const int fd = LineSocket::connectTo(path, &error);
    if (fd < 0) {
        std::fprintf(stderr, "goodix-sim-ctl: %s\n", error.c_str());
        return Unreachable;
    }
    // One connection carries all the commands; the object closes it when main() returns.
    LineSocket socket(fd);
    if (!command.empty())
        return send(socket, command, path);

    int status = ReplyOk;
    std::string line;
    while (std::getline(std::cin, line)) {
        // This only decides whether to skip the line, which is otherwise sent as read, leading
        // blanks included. Counting \r as blank also skips the empty lines of CRLF input.
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        const int result = send(socket, line, path);
        // Without a connection the remaining lines are pointless, so the run stops; an error reply
        // is only remembered in status and the next lines are still sent.
        if (result == Unreachable)
            return Unreachable;
        if (result == ReplyError)
            status = ReplyError;
    }
    return status;
}
