/*
 * Reduces a D-Bus reply to one string that a test can compare.
 */
#include "replyoutcome.h"

#include <QDBusError>

QString replyOutcome(const QDBusPendingCall &call)
{
    // waitForFinished() is not const, so a copy is used, which shares the call's state.
    QDBusPendingCall pending(call);
    pending.waitForFinished();
    if (!pending.isError())
        return QString();
    const QDBusError error = pending.error();
    return error.type() == QDBusError::AccessDenied ? error.message() : error.name();
}
