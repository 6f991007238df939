#include "templatestore.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

const QString TemplateStore::defaultRoot = QStringLiteral("/var/lib/goodix/");

namespace {

// One non-recursive removal: a file, a symbolic link or an empty directory.
bool removeEntry(const QString &path)
{
    return std::remove(QFile::encodeName(path).constData()) == 0;
}

// Any entry at all, a broken symbolic link included. QFile::rename treats a
// broken link as free and would then copy the template to the link's target.
bool entryExists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT;
}

} // namespace

TemplateStore::TemplateStore(const QString &root)
    : m_root(root)
{ }

bool TemplateStore::isSingleComponent(const QString &name)
{
    // Judged on the bytes the file system is given, for a name that encodes
    // without loss: an unpaired surrogate is dropped or replaced on the way,
    // so "..\uD800" would reach the file system as "..".
    const QByteArray bytes = QFile::encodeName(name);
    return QFile::decodeName(bytes) == name && !bytes.isEmpty() && bytes != "." && bytes != ".."
        && !bytes.contains('/') && !bytes.contains('\0');
}

bool TemplateStore::isFingerName(const QString &name)
{
    return isSingleComponent(name) && !name.startsWith(QLatin1Char('.'));
}

QString TemplateStore::idDirectory(const QString &id) const
{
    return QStringLiteral("%1/%2").arg(m_root, id);
}

QString TemplateStore::templatePath(const QString &id, const QString &finger) const
{
    return QStringLiteral("%1/%2/%3").arg(m_root, id, finger);
}

bool TemplateStore::ensureIdDirectory(const QString &id) const
{
    if (!isSingleComponent(id))
        return false;
    const QByteArray path = QFile::encodeName(idDirectory(id));
    struct stat info;
    if (::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    // Only a directory made by this very call counts: one that appeared in
    // between, or any other entry in the way, is a failure.
    return ::mkdir(path.constData(), 0777) == 0;
}

bool TemplateStore::hasTemplate(const QString &id, const QString &finger) const
{
    struct stat info;
    return ::lstat(QFile::encodeName(templatePath(id, finger)).constData(), &info) == 0;
}

QStringList TemplateStore::listFingers(const QString &id) const
{
    if (!isSingleComponent(id))
        return {};
    // Sorted as a QDir made from a path sorts: QDir::Name | QDir::IgnoreCase.
    return QDir(idDirectory(id)).entryList(QDir::Files | QDir::NoDotAndDotDot);
}

TemplateStore::Result TemplateStore::renameFinger(
    const QString &id, const QString &finger, const QString &newName) const
{
    if (!isSingleComponent(id) || !isFingerName(finger) || !QFile::exists(templatePath(id, finger)))
        return Result::NotFound;
    if (!isFingerName(newName) || entryExists(templatePath(id, newName)))
        return Result::Failed;
    return QFile::rename(templatePath(id, finger), templatePath(id, newName)) ? Result::Done
                                                                              : Result::Failed;
}

bool TemplateStore::deleteFinger(const QString &id, const QString &finger) const
{
    if (!isSingleComponent(id) || !isFingerName(finger))
        return false;
    return removeEntry(templatePath(id, finger));
}

bool TemplateStore::deleteAllFingers(const QString &id) const
{
    if (!isSingleComponent(id))
        return true;
    bool allRemoved = true;
    const QStringList files
        = QDir(idDirectory(id))
              .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &finger : files) {
        if (!removeEntry(templatePath(id, finger)))
            allRemoved = false;
    }
    return allRemoved;
}
