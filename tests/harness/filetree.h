#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// File trees written and read in one notation, one entry per line, relative
// to a base folder: "dir/", "file=content", "link->target" and "name (special)".
// Content is shown as text when it is UTF-8, else as "0x" and its hex digits.
class FileTree
{
public:
    // Makes the entries below base; parents are made as needed. A special
    // entry is made as a fifo.
    static bool make(const QString &base, const QStringList &entries);
    // Every entry below base, hidden ones included, links not followed, by
    // relative path: "/", "=content", "->target" or " (special)". Files named
    // in `changing` are written to while the test runs, so only their
    // presence counts: their content shows as "*".
    static QMap<QString, QString> entries(const QString &base, const QStringList &changing = {});
    // The same as lines in the notation above, sorted.
    static QStringList snapshot(const QString &base, const QStringList &changing = {});
    static QStringList lines(const QMap<QString, QString> &entries);
    // What differs between two snapshots, one "-entry" or "+entry" line
    // each, for a failure message.
    static QString changes(const QStringList &before, const QStringList &after);
};
