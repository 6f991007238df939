// The module's prompt on a real pseudo-terminal: a child process whose
// controlling terminal it is opens the prompt, the test types at the other
// end as a person would, and checks what the child read, what the screen
// showed and the terminal's settings before, during and after.
#include "terminalprompt.h"

#include <QByteArray>
#include <QTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum class Setup { Terminal, StdinPipe, Background, Askpass };

// Writes a whole string to a descriptor (the child's reports).
void writeAll(int fd, const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}

void report(int fd, const char *text)
{
    writeAll(fd, text, std::strlen(text));
}

bool waitReadable(int fd, int timeoutMs)
{
    struct pollfd watch = {fd, POLLIN, 0};
    int r;
    do
        r = poll(&watch, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

int resultsFd = -1;

void onTermSurvived(int)
{
    report(resultsFd, "signalled\n");
}

// The child: opens the prompt as the module does, reads until the line
// ends, reports "<outcome>:<typed>\n", ends the prompt, and if asked reads
// one more line from standard input the way the program's own prompt
// would ("rest:<line>\n").
[[noreturn]] void runChild(Setup setup, int control, int results, bool survivesTerm, bool readRest)
{
    // As a program starts: the test library's own handlers are not its.
    for (int signalNumber : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGALRM})
        signal(signalNumber, SIG_DFL);
    if (setup == Setup::StdinPipe) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            _exit(3);
        dup2(pipeFds[0], STDIN_FILENO);
    } else if (setup == Setup::Background) {
        // A job of its own beside the foreground one (the session leader's).
        const pid_t job = fork();
        if (job > 0) {
            int status = 0;
            waitpid(job, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 5);
        }
        setpgid(0, 0);
    } else if (setup == Setup::Askpass) {
        setenv("SUDO_ASKPASS", "/usr/bin/false", 1);
    }
    resultsFd = results;
    if (survivesTerm)
        signal(SIGTERM, onTermSurvived);
    // Typed-ahead keys are written before the test lets the child go on.
    char go = 0;
    if (::read(control, &go, 1) != 1)
        _exit(3);
    std::unique_ptr<TerminalPrompt> prompt = TerminalPrompt::open();
    if (!prompt) {
        report(results, "none\n");
        _exit(0);
    }
    report(results, "open\n");
    TerminalPrompt::Input input = TerminalPrompt::Input::Pending;
    while (input == TerminalPrompt::Input::Pending) {
        if (!waitReadable(prompt->fd(), 20000)) {
            report(results, "no input\n");
            _exit(4);
        }
        input = prompt->read();
    }
    const char *outcome = input == TerminalPrompt::Input::Entered ? "entered:"
        : input == TerminalPrompt::Input::Interrupted             ? "interrupted:"
                                                                  : "closed:";
    report(results, outcome);
    writeAll(results, prompt->typed(), prompt->typedLength());
    report(results, "\n");
    prompt.reset();
    if (readRest) {
        char line[256] = {};
        if (waitReadable(STDIN_FILENO, 20000)) {
            const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
            if (n > 0 && line[n - 1] == '\n')
                line[n - 1] = '\0';
        }
        report(results, "rest:");
        report(results, line);
        report(results, "\n");
    }
    _exit(0);
}

bool sameSettings(const struct termios &a, const struct termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag
        && a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// One child on a pseudo-terminal of its own. The test keeps the terminal's
// far end open too, to read its settings whatever became of the child.
class PromptChild
{
public:
    explicit PromptChild(Setup setup, bool survivesTerm = false, bool readRest = false)
    {
        if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
            qFatal("openpty: %s", std::strerror(errno));
        int control[2];
        int results[2];
        if (pipe(control) != 0 || pipe(results) != 0)
            qFatal("pipe: %s", std::strerror(errno));
        tcgetattr(m_slave, &before);
        m_pid = fork();
        if (m_pid == 0) {
            close(m_master);
            close(control[1]);
            close(results[0]);
            setsid();
            ioctl(m_slave, TIOCSCTTY, 0);
            dup2(m_slave, STDIN_FILENO);
            dup2(m_slave, STDOUT_FILENO);
            dup2(m_slave, STDERR_FILENO);
            runChild(setup, control[0], results[1], survivesTerm, readRest);
        }
        close(control[0]);
        close(results[1]);
        m_control = control[1];
        m_results = results[0];
        fcntl(m_master, F_SETFL, O_NONBLOCK);
    }

    ~PromptChild()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_master);
        close(m_slave);
        close(m_control);
        close(m_results);
    }

    void type(const QByteArray &keys) { writeAll(m_master, keys.constData(), size_t(keys.size())); }
    void go() { writeAll(m_control, "g", 1); }

    // The child's next report line, or an empty one after a time.
    QByteArray nextReport()
    {
        QByteArray line;
        char c = 0;
        while (waitReadable(m_results, 20000) && ::read(m_results, &c, 1) == 1) {
            if (c == '\n')
                return line;
            line += c;
        }
        return line;
    }

    struct termios settings() const
    {
        struct termios now;
        tcgetattr(m_slave, &now);
        return now;
    }

    // What the screen showed: the terminal's output so far.
    QByteArray screen()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_master, buffer, sizeof buffer)) > 0)
            m_screen.append(buffer, int(n));
        return m_screen;
    }

    // The child's end: its exit status, or the signal that ended it.
    int wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

    pid_t pid() const { return m_pid; }

    struct termios before;

private:
    int m_master = -1;
    int m_slave = -1;
    int m_control = -1;
    int m_results = -1;
    pid_t m_pid = -1;
    QByteArray m_screen;
};

} // namespace

class TestTerminalPrompt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typing_data();
    void typing();
    void notTheTerminal_data();
    void notTheTerminal();
    void promptSettings();
    void whatFollowsTheLineIsLeft();
    void longLineIsCut();
    void termination_data();
    void termination();
    void survivedSignalKeepsThePrompt();
};

void TestTerminalPrompt::typing_data()
{
    QTest::addColumn<QByteArray>("ahead");
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QByteArray>("report");

    QTest::newRow("password and Enter")
        << QByteArray() << QByteArray("a long password\r") << QByteArray("entered:a long password");
    QTest::newRow("newline ends the line too")
        << QByteArray() << QByteArray("secret\n") << QByteArray("entered:secret");
    QTest::newRow("empty Enter") << QByteArray() << QByteArray("\r") << QByteArray("entered:");
    QTest::newRow("end of file on an empty line")
        << QByteArray() << QByteArray("\x04") << QByteArray("entered:");
    QTest::newRow("Backspace (DEL)") << QByteArray()
                                     << QByteArray("abc\x7f\x7f"
                                                   "d\r")
                                     << QByteArray("entered:ad");
    QTest::newRow("Backspace (BS)") << QByteArray()
                                    << QByteArray("abc\b"
                                                  "d\r")
                                    << QByteArray("entered:abd");
    QTest::newRow("Backspace on nothing") << QByteArray()
                                          << QByteArray("\x7f\x7f"
                                                        "x\r")
                                          << QByteArray("entered:x");
    QTest::newRow("Backspace takes a whole UTF-8 character") << QByteArray()
                                                             << QByteArray("p\xc3\xa4\x7f"
                                                                           "w\r")
                                                             << QByteArray("entered:pw");
    QTest::newRow("Ctrl-U clears the line")
        << QByteArray() << QByteArray("wrong\x15right\r") << QByteArray("entered:right");
    QTest::newRow("Ctrl-W erases a word")
        << QByteArray() << QByteArray("one two\x17three\r") << QByteArray("entered:one three");
    QTest::newRow("Ctrl-Z is not part of the password") << QByteArray()
                                                        << QByteArray("a\x1a"
                                                                      "b\r")
                                                        << QByteArray("entered:ab");
    QTest::newRow("Ctrl-C gives up")
        << QByteArray() << QByteArray("half\x03") << QByteArray("interrupted:half");
    QTest::newRow("Ctrl-\\ gives up")
        << QByteArray() << QByteArray("\x1c") << QByteArray("interrupted:");
    // Typed before the prompt came: in the terminal's line, not yet read.
    QTest::newRow("typed ahead, Enter after")
        << QByteArray("early") << QByteArray("\r") << QByteArray("entered:early");
    QTest::newRow("typed ahead with Enter")
        << QByteArray("whole line\n") << QByteArray() << QByteArray("entered:whole line");
    QTest::newRow("typed ahead, edited then")
        << QByteArray("earlx") << QByteArray("\x7fy\r") << QByteArray("entered:early");
}

void TestTerminalPrompt::typing()
{
    QFETCH(QByteArray, ahead);
    QFETCH(QByteArray, keys);
    QFETCH(QByteArray, report);

    PromptChild child(Setup::Terminal);
    child.type(ahead);
    child.go();
    QCOMPARE(child.nextReport(), QByteArray("open"));
    child.type(keys);
    QCOMPARE(child.nextReport(), report);
    QCOMPARE(child.wait(), 0);
    QVERIFY(sameSettings(child.settings(), child.before));
    // Nothing typed at the prompt reached the screen.
    const QByteArray typedAtPrompt = keys.left(keys.size() - 1);
    if (typedAtPrompt.size() > 1)
        QVERIFY2(!child.screen().contains(typedAtPrompt), child.screen().constData());
}

void TestTerminalPrompt::notTheTerminal_data()
{
    QTest::addColumn<int>("setup");
    QTest::newRow("standard input is a pipe (sudo -S)") << int(Setup::StdinPipe);
    QTest::newRow("in the background") << int(Setup::Background);
    QTest::newRow("the password asked by a helper (sudo -A)") << int(Setup::Askpass);
}

void TestTerminalPrompt::notTheTerminal()
{
    QFETCH(int, setup);
    PromptChild child {Setup(setup)};
    child.go();
    QCOMPARE(child.nextReport(), QByteArray("none"));
    QCOMPARE(child.wait(), 0);
    QVERIFY(sameSettings(child.settings(), child.before));
}

void TestTerminalPrompt::promptSettings()
{
    PromptChild child(Setup::Terminal);
    QVERIFY(child.before.c_lflag & ECHO);
    QVERIFY(child.before.c_lflag & ICANON);
    child.go();
    QCOMPARE(child.nextReport(), QByteArray("open"));
    const struct termios during = child.settings();
    QVERIFY(!(during.c_lflag & (ECHO | ICANON | ISIG)));
    // Only the line discipline changes: output is shown as before.
    QCOMPARE(during.c_oflag, child.before.c_oflag);
    QCOMPARE(during.c_iflag, child.before.c_iflag);
    child.type("x\r");
    QCOMPARE(child.nextReport(), QByteArray("entered:x"));
    QCOMPARE(child.wait(), 0);
    QVERIFY(sameSettings(child.settings(), child.before));
}

void TestTerminalPrompt::whatFollowsTheLineIsLeft()
{
    PromptChild child(Setup::Terminal, false, true);
    child.go();
    QCOMPARE(child.nextReport(), QByteArray("open"));
    child.type("first\rsecond\r");
    QCOMPARE(child.nextReport(), QByteArray("entered:first"));
    QCOMPARE(child.nextReport(), QByteArray("rest:second"));
    QCOMPARE(child.wait(), 0);
}

void TestTerminalPrompt::longLineIsCut()
{
    PromptChild child(Setup::Terminal);
    child.go();
    QCOMPARE(child.nextReport(), QByteArray("open"));
    // In steps, as the pseudo-terminal's queue is bounded.
    const QByteArray chunk(100, 'k');
    for (int i = 0; i < 6; ++i)
        child.type(chunk);
    child.type("\r");
    QCOMPARE(child.nextReport(),
        QByteArray("entered:") + QByteArray(int(TerminalPrompt::capacity), 'k'));
    QCOMPARE(child.wait(), 0);
}

void TestTerminalPrompt::termination_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT sent by kill") << SIGINT;
    QTest::newRow("SIGALRM (login's time-out)") << SIGALRM;
}

void TestTerminalPrompt::termination()
{
#ifdef GOODIX_THREAD_SANITIZER
    // ThreadSanitizer holds a signal back from a thread blocked in a call it
    // intercepts until that call returns, which a prompt waiting for a key
    // never does: the signal cases say nothing of the prompt there.
    QSKIP("signals are held back by ThreadSanitizer while the prompt waits");
#endif
    QFETCH(int, signalNumber);
    PromptChild child(Setup::Terminal);
    child.go();
    QCOMPARE(child.nextReport(), QByteArray("open"));
    child.type("half typed");
    QVERIFY(!sameSettings(child.settings(), child.before));
    kill(child.pid(), signalNumber);
    const int status = child.wait();
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), signalNumber);
    QVERIFY(sameSettings(child.settings(), child.before));
}

void TestTerminalPrompt::survivedSignalKeepsThePrompt()
{
#ifdef GOODIX_THREAD_SANITIZER
    // ThreadSanitizer holds a signal back from a thread blocked in a call it
    // intercepts until that call returns, which a prompt waiting for a key
    // never does: the signal cases say nothing of the prompt there.
    QSKIP("signals are held back by ThreadSanitizer while the prompt waits");
#endif
    // A program whose handler lets it live on (sudo records signals for
    // later): the prompt stays as it was.
    PromptChild child(Setup::Terminal, true);
    child.go();
    QCOMPARE(child.nextReport(), QByteArray("open"));
    kill(child.pid(), SIGTERM);
    QCOMPARE(child.nextReport(), QByteArray("signalled"));
    QVERIFY(!(child.settings().c_lflag & ECHO));
    child.type("still here\r");
    QCOMPARE(child.nextReport(), QByteArray("entered:still here"));
    QCOMPARE(child.wait(), 0);
    QVERIFY(sameSettings(child.settings(), child.before));
    QVERIFY(!child.screen().contains("still here"));
}

QTEST_GUILESS_MAIN(TestTerminalPrompt)
#include "tst_terminalprompt.moc"
