/*
 * Both overloads end in one qt_message_output() call with a shared constant context; the second
 * first joins its parts through QStringBuilder into a single string.
 */
#include "loginfo.h"

#include <QStringBuilder>
#include <QtGlobal>

namespace {

// The context qInfo() gives where QT_NO_MESSAGELOGCONTEXT holds.
const QMessageLogContext infoContext(nullptr, 0, nullptr, "default");

} // namespace

void logInfo(const QString &message)
{
    qt_message_output(QtInfoMsg, infoContext, message);
}

void logInfo(QLatin1String item, int value)
{
    qt_message_output(QtInfoMsg, infoContext, item % QLatin1Char(' ') % QString::number(value));
}
