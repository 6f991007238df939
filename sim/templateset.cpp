/*
 * Keeps templates as text files: a header line, then the escaped finger name and id on lines of
 * their own. Loading goes through the subdirectories of a directory, skips files without the
 * header and keeps the rest in path order, so that a position serves as match index. Storing
 * writes a file only; the set in memory changes at the next load.
 */
#include "templateset.h"

#include "escape.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace goodixsim {

namespace {

const char header[] = "goodix-sim-template 1";
const char fingerKey[] = "finger=";
const char idKey[] = "id=";

bool startsWith(const std::string &text, const char *prefix, std::string *rest)
{
    const size_t length = std::char_traits<char>::length(prefix);
    if (text.compare(0, length, prefix) != 0)
        return false;
    *rest = text.substr(length);
    return true;
}

// The regular files one level below dir; errors just leave entries out.
std::vector<std::string> templateCandidates(const std::string &dir)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (fs::directory_iterator sub(dir, error), end; !error && sub != end; sub.increment(error)) {
        // A file directly in dir fails to open as a directory: skipped.
        for (fs::directory_iterator file(sub->path(), error); !error && file != end;
             file.increment(error)) {
            if (file->is_regular_file(error))
                paths.push_back(file->path().string());
        }
        // Without this, one subdirectory that cannot be read would end the outer loop and hide
        // those after it.
        error.clear();
    }
    // Directory iteration has no defined order.
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

void TemplateSet::load(const std::string &dir)
{
    // Cleared first, so an empty or unreadable dir leaves no templates rather than the old ones.
    m_templates.clear();
    if (dir.empty())
        return;
    for (const std::string &path : templateCandidates(dir)) {
        Template value;
        if (read(path, &value))
            m_templates.push_back(std::move(value));
    }
}

int TemplateSet::find(const std::string &finger) const
{
    for (size_t i = 0; i < m_templates.size(); ++i) {
        if (m_templates[i].finger == finger)
            return static_cast<int>(i);
    }
    return -1;
}

bool TemplateSet::store(const std::string &path, const Template &value)
{
    const std::string content = std::string(header) + '\n' + fingerKey + escapeText(value.finger)
        + '\n' + idKey + escapeText(value.id) + '\n';
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    // write() may take only part of the data or be interrupted by a signal; the loop goes on from
    // the first unwritten byte.
    while (done < content.size()) {
        const ssize_t count = ::write(fd, content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += static_cast<size_t>(count);
    }
    // close() comes first in the condition so that it runs after a short write too.
    return ::close(fd) == 0 && done == content.size();
}

// Lines with other keys are ignored, and a missing key leaves its field empty.
bool TemplateSet::read(const std::string &path, Template *value)
{
    std::ifstream file(path, std::ios::binary);
    std::string line;
    if (!std::getline(file, line) || line != header)
        return false;
    std::string rest;
    while (std::getline(file, line)) {
        if (startsWith(line, fingerKey, &rest))
            unescapeText(rest, &value->finger);
        else if (startsWith(line, idKey, &rest))
            unescapeText(rest, &value->id);
    }
    return true;
}

} // namespace goodixsim
