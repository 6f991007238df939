// The template tree: one directory per client id under a root, one file per
// finger in it. Client-given names reach the file system only when each is a
// single path component.
#pragma once

#include <QString>
#include <QStringList>

class TemplateStore
{
public:
    // The one root the service uses; it is also the library's template folder.
    static const QString defaultRoot;

    enum class Result {
        Done,
        NotFound, // nothing (or no acceptable name) at the source path
        Failed,
    };

    explicit TemplateStore(const QString &root = defaultRoot);

    static bool isSingleComponent(const QString &name);
    // A single component that is not hidden: the library loads hidden files
    // too, but nothing lists them, so no finger may get such a name.
    static bool isFingerName(const QString &name);

    // "%1/%2" and "%1/%2/%3" with the root first, so the default root gives a
    // double slash (/var/lib/goodix//alice); that form is what is logged.
    QString idDirectory(const QString &id) const;
    QString templatePath(const QString &id, const QString &finger) const;

    // Makes sure the id directory exists: true if it did, or if this one
    // creation (mode 0777 less the umask, no parents) made it.
    bool ensureIdDirectory(const QString &id) const;

    // Whether an entry of any kind is at the finger's template path; a link
    // is not followed. An entry that cannot be looked at counts as missing.
    bool hasTemplate(const QString &id, const QString &finger) const;

    QStringList listFingers(const QString &id) const;
    Result renameFinger(const QString &id, const QString &finger, const QString &newName) const;
    bool deleteFinger(const QString &id, const QString &finger) const;
    // Removes every file of the id directory (those listFingers() gives, and
    // hidden ones, which the library loads as well); false if any removal
    // failed.
    bool deleteAllFingers(const QString &id) const;

private:
    QString m_root;
};
