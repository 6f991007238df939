/*
 * Gives the tests a view of the daemon from outside: its files through /proc, its memory through
 * its status file, and commands through nsenter. A file check builds a tree from short text
 * entries, takes a map of it before and after the run, and turns the two maps into lines of
 * difference. The functions share no state, and the process helpers take the pid anew on each
 * call.
 */
#include "reliability.h"

#include "serviceprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace reliability {

// The proc root link leads into the process's own mount namespace, so mounts that exist only there
// are reachable. The path holds a pid and is good only while that process lives.
QString daemonVarLib(const ServiceProcess &service)
{
    return QStringLiteral("/proc/%1/root/var/lib").arg(service.pid());
}

bool makeTree(const QString &base, const QStringList &entries)
{
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(base + QLatin1Char('/') + entry))
                return false;
            continue;
        }
        // The arrow wins over the equals sign: "a=b->c" makes a link named "a=b" to "c", so file
        // content cannot contain "->".
        const int arrow = entry.indexOf(QLatin1String("->"));
        const int equals = entry.indexOf(QLatin1Char('='));
        const QString name = base + QLatin1Char('/') + entry.left(arrow >= 0 ? arrow : equals);
        if (!QDir().mkpath(QFileInfo(name).path()))
            return false;
        if (arrow >= 0) {
            // The target is stored as written and need not exist; a name already taken makes
            // symlink fail, and the build with it.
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

QMap<QString, QString> tree(const QString &base)
{
    QMap<QString, QString> entries;
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The 1 is for the slash after base, so base must come without a trailing one: "/t/a/b"
        // below "/t" becomes "a/b".
        const QString relative = path.mid(base.size() + 1);
        const QFileInfo info = it.fileInfo();
        // Links are tested first because isDir and isFile follow them and would describe the
        // target instead.
        if (info.isSymLink()) {
            entries.insert(relative, QStringLiteral("link ") + info.symLinkTarget());
        } else if (info.isDir()) {
            entries.insert(relative, QStringLiteral("dir"));
        } else if (info.isFile()) {
            QFile file(path);
            entries.insert(relative,
                file.open(QIODevice::ReadOnly)
                    ? QStringLiteral("file ") + QString::fromLatin1(file.readAll().toHex())
                    : QStringLiteral("file (unreadable)"));
        } else {
            entries.insert(relative, QStringLiteral("special"));
        }
    }
    return entries;
}

QStringList treeChanges(const QMap<QString, QString> &before, const QMap<QString, QString> &after)
{
    QStringList changes;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key()))
            changes << QStringLiteral("removed: ") + it.key();
        else if (after.value(it.key()) != it.value())
            changes << QStringLiteral("changed: %1: %2 -> %3")
                           .arg(it.key(), it.value().left(80), after.value(it.key()).left(80));
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!before.contains(it.key()))
            changes << QStringLiteral("added: %1: %2").arg(it.key(), it.value().left(80));
    }
    return changes;
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmRSS:   1234 kB" loses its first six characters, is trimmed to "1234 kB" and yields
        // 1234.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int inDaemonNamespace(const ServiceProcess &service, const QStringList &command)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("nsenter"),
        QStringList {QStringLiteral("--target"), QString::number(service.pid()),
            QStringLiteral("--mount"), QStringLiteral("--")}
            + command);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

qint64 envNumber(const char *name, qint64 fallback)
{
    // An unset variable, or one with trailing text such as "20k", fails to convert and gives the
    // fallback.
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok ? value : fallback;
}

} // namespace reliability
