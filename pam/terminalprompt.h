#pragma once

#include <cstddef>
#include <memory>

#include <termios.h>

// The person's terminal while the module waits for a finger, so that they
// may type the password instead. Taken only where the program talks to the
// person through the controlling terminal: standard input is that terminal
// and the process is in its foreground. Elsewhere (a pipe, a helper program
// that asks for the password, a greeter) there is no prompt and the module
// waits for the finger alone.
//
// While the prompt lives the terminal neither echoes nor edits lines: the
// prompt edits them itself as a password prompt does (erase, kill, word
// erase) and ends them at Enter; interrupt and quit end the sign-in.
// Whatever was typed before, and not yet read, is kept. The terminal's own
// settings come back when the prompt ends, and also when a termination
// signal ends the process meanwhile. What was typed is cleared from memory
// when the prompt ends.
class TerminalPrompt
{
public:
    enum class Input {
        Pending, // nothing ended the line yet
        Entered, // Enter (or end of file): typed() holds the line
        Interrupted, // the interrupt or quit character: the person gives up
        Closed, // the terminal hung up or cannot be read
    };

    // The length of the longest line kept; more is dropped, as the PAM
    // library's own conversation limit does.
    static constexpr size_t capacity = 512;

    // The prompt, or none where the terminal is not how the program talks
    // to the person or its settings cannot be changed.
    static std::unique_ptr<TerminalPrompt> open();
    ~TerminalPrompt();
    TerminalPrompt(const TerminalPrompt &) = delete;
    TerminalPrompt &operator=(const TerminalPrompt &) = delete;

    // To watch for input (POLLIN).
    int fd() const { return m_fd; }
    // Reads what the terminal holds now, without waiting, up to the end of
    // a line: what follows it stays for whoever reads next.
    Input read();
    // The line so far, NUL-terminated.
    const char *typed() const { return m_typed; }
    size_t typedLength() const { return m_length; }

private:
    TerminalPrompt(int fd, const struct termios &saved);
    void take(unsigned char c);

    const int m_fd;
    const struct termios m_saved;
    char m_typed[capacity + 1] = {};
    size_t m_length = 0;
};
