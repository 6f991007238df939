// Shows how an enrollment or identification goes: a progress bar redrawn in
// place when standard output is a terminal, one line per event otherwise, or
// one JSON object per event with --json.
#pragma once

#include <QJsonObject>
#include <QString>

class Console;
class StatusEvent;

class ProgressPrinter
{
public:
    explicit ProgressPrinter(const Console &console);

    // The request is under way; `event` carries what the JSON event adds.
    void started(const QString &text, const QJsonObject &event);
    void status(const StatusEvent &event);
    // The client stopped waiting: `name` is the JSON event, `text` the error.
    void stopped(const QString &name, const QString &text);

private:
    void drawBar();
    void endBar();

    const Console &m_console;
    bool m_barShown = false;
    int m_progress = 0;
    QString m_hint;
};
