#pragma once

#include <QString>
#include <QTemporaryDir>

// Users the tests call as (through setpriv), known by name to every program
// the test starts afterwards: the bus (which refuses connections of uids it
// cannot find), the bridge (which names a caller's own user) and the rest.
// A password database of the test's own (nss_wrapper, preloaded through the
// environment the test's children inherit), so the machine's is untouched.
class TestUsers
{
public:
    struct User
    {
        const char *name;
        uint uid;
    };
    static const User alice;
    static const User bob;
    static const User mallory;
    static const User nobody;

    // Call before the bus starts.
    bool install();
    QString errorString() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QString m_error;
};
