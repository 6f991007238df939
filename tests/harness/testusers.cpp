#include "testusers.h"

#include <QFile>

const TestUsers::User TestUsers::alice {"alice", 1001};
const TestUsers::User TestUsers::bob {"bob", 1002};
const TestUsers::User TestUsers::mallory {"mallory", 1003};
const TestUsers::User TestUsers::nobody {"nobody", 65534};

bool TestUsers::install()
{
    QFile passwd(m_dir.filePath(QStringLiteral("passwd")));
    QFile group(m_dir.filePath(QStringLiteral("group")));
    if (!m_dir.isValid() || !passwd.open(QIODevice::WriteOnly)
        || !group.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the password database");
        return false;
    }
    passwd.write("root:x:0:0:root:/root:/bin/sh\nmessagebus:x:100:101::/nonexistent:/bin/false\n");
    group.write("root:x:0:\nmessagebus:x:101:\n");
    for (const User &user : {alice, bob, mallory, nobody}) {
        passwd.write(QStringLiteral("%1:x:%2:%2:%1:/nonexistent:/bin/sh\n")
                         .arg(QLatin1String(user.name))
                         .arg(user.uid)
                         .toUtf8());
        group.write(
            QStringLiteral("%1:x:%2:\n").arg(QLatin1String(user.name)).arg(user.uid).toUtf8());
    }
    passwd.close();
    group.close();
    // Read by other uids' programs too (setpriv's callers).
    m_dir.setAutoRemove(true);
    QFile::setPermissions(m_dir.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
            | QFile::ExeOther);
    qputenv("LD_PRELOAD", "libnss_wrapper.so");
    qputenv("NSS_WRAPPER_PASSWD", QFile::encodeName(passwd.fileName()));
    qputenv("NSS_WRAPPER_GROUP", QFile::encodeName(group.fileName()));
#ifdef GOODIX_SANITIZED
    // The sanitizer runtime cannot come first with the wrapper preloaded.
    qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":verify_asan_link_order=0");
#endif
    return true;
}
