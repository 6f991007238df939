#include "templatestore.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

const QString TemplateStore::defaultRoot = QStringLiteral("/var/lib/goodix/");

namespace {

// Under a UTF-8 locale the file-system bytes of an ASCII name are its code
// units, exactly what QFile::encodeName gives and QFile::decodeName reads
// back; most names are ASCII, and this spares them the codec's round trip.
bool asciiUnderUtf8(const QString &name)
{
    static const bool utf8 = QTextCodec::codecForLocale()->mibEnum() == 106;
    if (!utf8)
        return false;
    for (const QChar c : name) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// The bytes the file system gets for a name or path, as QFile::encodeName
// makes them.
QByteArray fileSystemName(const QString &text)
{
    return asciiUnderUtf8(text) ? text.toLatin1() : QFile::encodeName(text);
}

// One non-recursive removal: a file, a symbolic link or an empty directory.
bool removeEntry(const QString &path)
{
    return std::remove(fileSystemName(path).constData()) == 0;
}

// Any entry at all, a broken symbolic link included. QFile::rename treats a
// broken link as free and would then copy the template to the link's target.
bool entryExists(const QString &path)
{
    struct stat info;
    return ::lstat(fileSystemName(path).constData(), &info) == 0 || errno != ENOENT;
}

// The order QDir gives the entries of a QDir made from a path (QDir::Name |
// QDir::IgnoreCase), without QDir's sorting of QFileInfo copies: the same
// std::sort over the same listing order with the same comparison, the
// lower-case names code unit by code unit. Names equal in lower case are
// left where that sort, which is not stable, leaves them.
void sortLikeQDir(QStringList &names)
{
    if (names.size() < 2)
        return;
    struct Item
    {
        QString key;
        QString name;
    };
    std::vector<Item> items;
    items.reserve(size_t(names.size()));
    for (const QString &name : qAsConst(names))
        items.push_back(Item {name.toLower(), name});
    std::sort(items.begin(), items.end(),
        [](const Item &a, const Item &b) { return a.key.compare(b.key) < 0; });
    for (int i = 0; i < names.size(); ++i)
        names[i] = std::move(items[size_t(i)].name);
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
    const QByteArray bytes = fileSystemName(name);
    return (asciiUnderUtf8(name) || QFile::decodeName(bytes) == name) && !bytes.isEmpty()
        && bytes != "." && bytes != ".." && !bytes.contains('/') && !bytes.contains('\0');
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
    const QByteArray path = fileSystemName(idDirectory(id));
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
    return ::lstat(fileSystemName(templatePath(id, finger)).constData(), &info) == 0;
}

QStringList TemplateStore::listFingers(const QString &id) const
{
    if (!isSingleComponent(id))
        return {};
    // Most ids asked for never enrolled: one stat answers them, where QDir
    // would set up its iterator to find nothing.
    const QByteArray path = fileSystemName(idDirectory(id));
    struct stat info;
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    QStringList names
        = QDir(idDirectory(id)).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    sortLikeQDir(names);
    return names;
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
