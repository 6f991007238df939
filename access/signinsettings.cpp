/*
 * Turns a file of "key = value" lines into sign-in settings, and never fails outright: whatever is
 * wrong is added to the complaints of the settings returned. read vets the open file and passes
 * its text to parse, which looks each name up in a table of keys and lets the entry store the
 * value. A file that is refused or unreadable gives the defaults as a whole, while a bad line
 * costs only itself.
 */
#include "signinsettings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longer than any file of these settings; more is not read.
constexpr size_t maximumSize = 64 * 1024;

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    // Without this, substr would be given npos and throw. For "  a b " first is 2 and the last
    // character kept is at 4, so 3 are returned.
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool readYesNo(const std::string &value, bool *result)
{
    if (value == "yes" || value == "true" || value == "on" || value == "1")
        *result = true;
    else if (value == "no" || value == "false" || value == "off" || value == "0")
        *result = false;
    else
        return false;
    return true;
}

// A count from 0 (the rule off) to `limit`, nothing else.
bool readCount(const std::string &value, int limit, int *result)
{
    // Nine digits at most, 999999999, fit an int, so stoi cannot throw. Signs and blanks are
    // refused, and a number over the limit is refused too, not cut down to it.
    if (value.empty() || value.size() > 9
        || value.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int number = std::stoi(value);
    if (number > limit)
        return false;
    *result = number;
    return true;
}

struct Key
{
    const char *name;
    // False if the value cannot be read.
    bool (*apply)(SignInSettings *settings, const std::string &value);
};

// parse finds settings through this table alone, so a new key needs just a row here. The lambdas
// capture nothing, which lets them convert to plain function pointers.
const Key keys[] = {
    {"lid-closed-means-password",
        [](SignInSettings *settings, const std::string &value) {
            return readYesNo(value, &settings->lidClosedMeansPassword);
        }},
    {"failed-fingers-before-password",
        [](SignInSettings *settings, const std::string &value) {
            return readCount(value, 1000, &settings->passwordRules.maxFailedAttempts);
        }},
    {"password-after-start",
        [](SignInSettings *settings, const std::string &value) {
            return readYesNo(value, &settings->passwordRules.passwordAfterBoot);
        }},
    {"hours-before-password",
        [](SignInSettings *settings, const std::string &value) {
            // Up to a year: beyond that the rule is better turned off.
            return readCount(value, 24 * 366, &settings->passwordRules.maxHoursSincePassword);
        }},
};

class Fd
{
public:
    explicit Fd(int fd)
        : m_fd(fd)
    { }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

const char SignInSettings::defaultPath[] = "/etc/goodix-fpd/sign-in.conf";

SignInSettings SignInSettings::read(const std::string &path)
{
    SignInSettings defaults;
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one; the check for a regular file then turns
    // both away.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno != ENOENT)
            defaults.complaints.push_back(path + ": " + std::strerror(errno) + "; defaults used");
        return defaults;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        defaults.complaints.push_back(path + ": not a regular file; defaults used");
        return defaults;
    }
    // Asked of the open descriptor, so the answer holds for the very file that is read. Root's
    // file of mode 0644 passes; 0664 gives the defaults.
    if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        defaults.complaints.push_back(path
            + ": not root's alone to change (owner, group or others may write); defaults used");
        return defaults;
    }
    std::string text;
    char buffer[4096];
    while (text.size() < maximumSize) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // Text already read is dropped, so half a file is never applied.
        if (count < 0) {
            defaults.complaints.push_back(path + ": " + std::strerror(errno) + "; defaults used");
            return defaults;
        }
        if (count == 0)
            break;
        text.append(buffer, size_t(count));
    }
    return parse(text, path);
}

SignInSettings SignInSettings::parse(const std::string &text, const std::string &origin)
{
    SignInSettings settings;
    size_t start = 0;
    // The number rises for blank and comment lines too, so complaints match the lines of the file.
    // A last line without a newline sets start past the end, which stops the loop.
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = origin + ':' + std::to_string(number) + ": ";
        // The first equals sign splits the line; later ones belong to the value. So does a
        // trailing remark: "password-after-start = yes # note" is refused as a value.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            settings.complaints.push_back(where + "not a \"key = value\" line; ignored");
            continue;
        }
        const std::string name = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        const Key *key = nullptr;
        for (const Key &candidate : keys)
            if (name == candidate.name)
                key = &candidate;
        if (!key)
            settings.complaints.push_back(where + "unknown setting \"" + name + "\"; ignored");
        else if (!key->apply(&settings, value))
            settings.complaints.push_back(
                where + "\"" + value + "\" is not a value of " + name + "; its default kept");
    }
    return settings;
}
