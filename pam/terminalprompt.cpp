#include "terminalprompt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The signals that end a program waiting at a prompt: the terminal's
// settings are put back before the program's own handling of them (or the
// default, ending it) goes on. The interrupt and quit characters arrive as
// input while the prompt lives, but kill(1) still sends their signals, and
// login ends itself from an alarm.
constexpr int restoringSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGALRM};
constexpr size_t restoringSignalCount = sizeof restoringSignals / sizeof restoringSignals[0];

// What a signal handler needs; one prompt at a time in a process.
std::atomic<bool> promptOpen {false};
volatile sig_atomic_t armed = 0;
int armedFd = -1;
struct termios savedSettings;
struct termios promptSettings;
struct sigaction previousActions[restoringSignalCount];
bool handlerInstalled[restoringSignalCount];

void onRestoringSignal(int signal, siginfo_t *info, void *context)
{
    const int savedErrno = errno;
    size_t index = 0;
    while (index < restoringSignalCount && restoringSignals[index] != signal)
        ++index;
    if (armed)
        tcsetattr(armedFd, TCSANOW, &savedSettings);
    if (index == restoringSignalCount) {
        errno = savedErrno;
        return;
    }
    const struct sigaction &previous = previousActions[index];
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler == SIG_DFL) {
        // The default ends the process: delivered again once this handler
        // returns, now with the terminal as it was.
        sigaction(signal, &previous, nullptr);
        raise(signal);
        errno = savedErrno;
        return;
    } else if (previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    }
    // The program's handler let it live on: the prompt goes on too.
    if (armed)
        tcsetattr(armedFd, TCSANOW, &promptSettings);
    errno = savedErrno;
}

void installHandlers()
{
    for (size_t i = 0; i < restoringSignalCount; ++i) {
        handlerInstalled[i] = false;
        struct sigaction previous;
        if (sigaction(restoringSignals[i], nullptr, &previous) != 0)
            continue;
        // An ignored signal ends nothing.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
            continue;
        previousActions[i] = previous;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = onRestoringSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigfillset(&action.sa_mask);
        handlerInstalled[i] = sigaction(restoringSignals[i], &action, nullptr) == 0;
    }
}

void removeHandlers()
{
    for (size_t i = 0; i < restoringSignalCount; ++i) {
        if (!handlerInstalled[i])
            continue;
        // A program that replaced the handler meanwhile keeps its own.
        struct sigaction current;
        if (sigaction(restoringSignals[i], nullptr, &current) == 0
            && (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == onRestoringSignal)
            sigaction(restoringSignals[i], &previousActions[i], nullptr);
        handlerInstalled[i] = false;
    }
}

// Standard input is the controlling terminal: tcgetsid answers only for the
// caller's own controlling terminal.
bool stdinIsControllingTerminal()
{
    const pid_t session = getsid(0);
    return isatty(STDIN_FILENO) && session > 0 && tcgetsid(STDIN_FILENO) == session;
}

// Where the program asks for the password through a helper program of its
// own (sudo -A, which finds it in SUDO_ASKPASS), the terminal is not where
// the person answers. sudo hands its PAM stack an environment without the
// variable, so the one the program was started with is read as well.
bool passwordAskedElsewhere()
{
    const char name[] = "SUDO_ASKPASS=";
    const size_t nameLength = sizeof name - 1;
    const char *askpass = std::getenv("SUDO_ASKPASS");
    if (askpass && *askpass)
        return true;
    const int fd = ::open("/proc/self/environ", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Entry by entry, each ended by NUL, read in pieces: only whether one
    // begins with the name and a value is looked at.
    bool found = false;
    size_t matched = 0; // bytes of the current entry that match `name`
    bool inEntry = true;
    char buffer[4096];
    ssize_t n;
    while (!found && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n && !found; ++i) {
            const char c = buffer[i];
            if (c == '\0') {
                matched = 0;
                inEntry = true;
            } else if (inEntry && matched == nameLength) {
                found = true; // a value that is not empty
            } else if (inEntry && c == name[matched]) {
                ++matched;
            } else {
                inEntry = false;
            }
        }
    }
    close(fd);
    return found;
}

bool isCharacter(const struct termios &settings, int which, unsigned char c)
{
    return settings.c_cc[which] != _POSIX_VDISABLE && settings.c_cc[which] == c;
}

} // namespace

std::unique_ptr<TerminalPrompt> TerminalPrompt::open()
{
    if (passwordAskedElsewhere() || !stdinIsControllingTerminal())
        return nullptr;
    bool expected = false;
    if (!promptOpen.compare_exchange_strong(expected, true))
        return nullptr;
    // A file description of its own: non-blocking here, standard input's
    // unchanged.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    struct termios saved;
    if (fd < 0 || tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &saved) != 0) {
        if (fd >= 0)
            close(fd);
        promptOpen = false;
        return nullptr;
    }
    struct termios prompt = saved;
    prompt.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    prompt.c_cc[VMIN] = 1;
    prompt.c_cc[VTIME] = 0;

    savedSettings = saved;
    promptSettings = prompt;
    armedFd = fd;
    armed = 1;
    installHandlers();
    // TCSANOW: what was typed ahead stays to be read.
    if (tcsetattr(fd, TCSANOW, &prompt) != 0) {
        armed = 0;
        removeHandlers();
        close(fd);
        promptOpen = false;
        return nullptr;
    }
    return std::unique_ptr<TerminalPrompt>(new TerminalPrompt(fd, saved));
}

TerminalPrompt::TerminalPrompt(int fd, const struct termios &saved)
    : m_fd(fd)
    , m_saved(saved)
{ }

TerminalPrompt::~TerminalPrompt()
{
    tcsetattr(m_fd, TCSANOW, &m_saved);
    armed = 0;
    removeHandlers();
    armedFd = -1;
    close(m_fd);
    explicit_bzero(m_typed, sizeof m_typed);
    m_length = 0;
    promptOpen = false;
}

TerminalPrompt::Input TerminalPrompt::read()
{
    for (;;) {
        unsigned char c = 0;
        // One at a time: whatever follows the end of the line is left in
        // the terminal for the program's own prompt.
        const ssize_t n = ::read(m_fd, &c, 1);
        if (n == 0)
            return Input::Closed;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Input::Pending;
            return Input::Closed;
        }
        if (c == '\n' || c == '\r' || isCharacter(m_saved, VEOF, c)) {
            explicit_bzero(&c, sizeof c);
            return Input::Entered;
        }
        if (isCharacter(m_saved, VINTR, c) || isCharacter(m_saved, VQUIT, c))
            return Input::Interrupted;
        take(c);
        explicit_bzero(&c, sizeof c);
    }
}

void TerminalPrompt::take(unsigned char c)
{
    if (isCharacter(m_saved, VERASE, c) || c == 0x7f || c == '\b') {
        // A whole character of UTF-8: its continuation bytes and its first.
        while (m_length > 0 && (static_cast<unsigned char>(m_typed[m_length - 1]) & 0xc0) == 0x80)
            m_typed[--m_length] = '\0';
        if (m_length > 0)
            m_typed[--m_length] = '\0';
    } else if (isCharacter(m_saved, VKILL, c)) {
        explicit_bzero(m_typed, sizeof m_typed);
        m_length = 0;
    } else if (isCharacter(m_saved, VWERASE, c)) {
        while (m_length > 0 && m_typed[m_length - 1] == ' ')
            m_typed[--m_length] = '\0';
        while (m_length > 0 && m_typed[m_length - 1] != ' ')
            m_typed[--m_length] = '\0';
    } else if (isCharacter(m_saved, VSUSP, c) || isCharacter(m_saved, VLNEXT, c)
        || isCharacter(m_saved, VREPRINT, c) || isCharacter(m_saved, VDISCARD, c)) {
        // Job control and the terminal's own editing aids: not part of a
        // password, as at a password prompt.
    } else if (m_length < capacity) {
        m_typed[m_length++] = char(c);
    }
}
