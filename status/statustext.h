#pragma once

#include <QJsonObject>
#include <QString>

// The msg argument of the status signals: the detail object in QJsonDocument's
// indented form, so clients always receive one member per line.
QString StatusText(const QJsonObject &detail);
