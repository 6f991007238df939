#pragma once

#include <QString>

// A test's size set from the environment (GOODIX_LOAD_CALLS and the like),
// or the default when it is unset or not a number.
inline qint64 envNumber(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok ? value : fallback;
}
