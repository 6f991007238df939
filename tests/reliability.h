// Helpers shared by the reliability tests (bus fuzzing, faults, load): the
// file tree as the daemon sees it, its memory, commands in its namespace.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class ServiceProcess;

namespace reliability {

// What the daemon sees as /var/lib: its own tmpfs, holding the template root.
// A name that climbed out of the root would land here.
QString daemonVarLib(const ServiceProcess &service);

// Builds entries written as "dir/", "file=content" or "link->target",
// relative to base; parents are made as needed.
bool makeTree(const QString &base, const QStringList &entries);

// Every entry below base, hidden ones included, links not followed: relative
// path -> "dir", "file <hex of the content>", "link <target>" or "special".
QMap<QString, QString> tree(const QString &base);

// The entries of `after` that differ from `before`: added, removed or
// changed, one line each, for a readable failure message.
QStringList treeChanges(const QMap<QString, QString> &before, const QMap<QString, QString> &after);

// VmRSS of a process in KiB, or -1.
qint64 residentKiB(qint64 pid);

// Runs a command in the daemon's mount namespace (needs root); its exit code,
// or -1 if it could not run.
int inDaemonNamespace(const ServiceProcess &service, const QStringList &command);

// An environment variable as a number, or the default.
qint64 envNumber(const char *name, qint64 fallback);

} // namespace reliability
