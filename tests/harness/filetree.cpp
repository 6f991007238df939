/*
 * Turns text entries into a file tree and a file tree back into text, so a test can set up a
 * folder and compare its state at two moments. entries() does the reading, lines() joins each path
 * with its value, snapshot() chains the two, and changes() compares two of its results.
 */
#include "filetree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString specialMark = QStringLiteral(" (special)");

// Decoding replaces invalid bytes, so only text that survives the round trip is shown as it is:
// the bytes 61 ff come back different and show as "0x61ff".
QString shown(const QByteArray &content)
{
    const QString text = QString::fromUtf8(content);
    if (text.toUtf8() == content)
        return text;
    return QStringLiteral("0x") + QString::fromLatin1(content.toHex());
}

QString linkTarget(const QString &path)
{
    // readlink() adds no NUL, so the returned size sets the length; -1 on failure becomes an empty
    // target.
    char target[4096];
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return QFile::decodeName(QByteArray(target, int(qMax<ssize_t>(size, 0))));
}

} // namespace

bool FileTree::make(const QString &base, const QStringList &entries)
{
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(base + QLatin1Char('/') + entry))
                return false;
            continue;
        }
        const bool special = entry.endsWith(specialMark);
        const int arrow = special ? -1 : entry.indexOf(QLatin1String("->"));
        const int equals = entry.indexOf(QLatin1Char('='));
        // For "a/b->../c" the arrow is at 3: the name is "a/b" and the target, from index 5, is
        // "../c".
        const QString name = base + QLatin1Char('/')
            + (special ? entry.chopped(specialMark.size())
                       : entry.left(arrow >= 0 ? arrow : equals));
        if (!QDir().mkpath(QFileInfo(name).path()))
            return false;
        if (special) {
            if (::mkfifo(QFile::encodeName(name).constData(), 0600) != 0)
                return false;
            continue;
        }
        if (arrow >= 0) {
            if (::symlink(QFile::encodeName(entry.mid(arrow + 2)).constData(),
                    QFile::encodeName(name).constData())
                != 0)
                return false;
            continue;
        }
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(entry.mid(equals + 1).toUtf8()) < 0)
            return false;
    }
    return true;
}

QMap<QString, QString> FileTree::entries(const QString &folder, const QStringList &changing)
{
    // Without a trailing slash, size() + 1 skips exactly the separator: "/t/" becomes "/t", and
    // "/t/a/b" gives "a/b".
    const QString base = QDir::cleanPath(folder);
    QMap<QString, QString> entries;
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(base.size() + 1);
        const QFileInfo info = it.fileInfo();
        // Links come first because isDir() and isFile() look at what a link points to.
        if (info.isSymLink()) {
            entries.insert(relative, QStringLiteral("->") + linkTarget(path));
        } else if (info.isDir()) {
            entries.insert(relative, QStringLiteral("/"));
        } else if (info.isFile()) {
            QFile file(path);
            const QString content = changing.contains(relative) ? QStringLiteral("*")
                : file.open(QIODevice::ReadOnly)                ? shown(file.readAll())
                                                                : QStringLiteral("(unreadable)");
            entries.insert(relative, QLatin1Char('=') + content);
        } else {
            entries.insert(relative, specialMark);
        }
    }
    return entries;
}

QStringList FileTree::snapshot(const QString &base, const QStringList &changing)
{
    return lines(entries(base, changing));
}

QStringList FileTree::lines(const QMap<QString, QString> &entries)
{
    QStringList lines;
    for (auto it = entries.begin(); it != entries.end(); ++it)
        lines << it.key() + it.value();
    // The map sorts by path alone, but the appended value can change the order: "a" precedes
    // "a-b", yet "a-b=x" precedes "a=x".
    lines.sort();
    return lines;
}

// A file whose content changed gives two lines, one with each sign; equal snapshots give an empty
// string. Entries are compared whole but shown cut at 200 characters.
QString FileTree::changes(const QStringList &before, const QStringList &after)
{
    QStringList lines;
    for (const QString &entry : before) {
        if (!after.contains(entry))
            lines << QLatin1Char('-') + entry.left(200);
    }
    for (const QString &entry : after) {
        if (!before.contains(entry))
            lines << QLatin1Char('+') + entry.left(200);
    }
    return lines.join(QLatin1Char('\n'));
}
