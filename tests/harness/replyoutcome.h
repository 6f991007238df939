#pragma once

#include <QDBusPendingCall>
#include <QString>

// Waits for a call and sums up its reply: the empty string for a normal
// reply, the message of an AccessDenied error (the service's own texts), or
// the error name of any other error.
QString replyOutcome(const QDBusPendingCall &call);
