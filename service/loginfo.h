// Info lines of the message log for texts that are already made: the same
// message, type and context as qInfo() << ... gives (category "default", no
// file, line or function), handed to Qt's message output directly instead
// of through a QDebug stream built for each line. Qt still applies the
// logging rules, the message pattern and the message handler.
#pragma once

#include <QLatin1String>
#include <QString>

// What qInfo() << message writes for a text without quoting.
void logInfo(const QString &message);
// What qInfo() << item << value writes: the debug stream's single space
// between the two, the number in decimal.
void logInfo(QLatin1String item, int value);
