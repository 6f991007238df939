// One subcommand. It runs in the application's event loop: start() is called
// once the loop runs, and finished() ends the program with its exit status.
#pragma once

#include <QObject>

class Command : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start() = 0;

Q_SIGNALS:
    void finished(int exitStatus);
};
