// Where goodix-fp writes: results and events on standard output (text lines,
// or JSON with --json), errors on standard error as "goodix-fp: <text>".
// Everything is flushed at once, so a reader of a pipe sees each event as it
// happens.
#pragma once

#include <QJsonObject>
#include <QString>

class Console
{
public:
    explicit Console(bool json);

    bool json() const { return m_json; }
    // Standard output is a terminal (and the output is not JSON).
    bool isInteractive() const;

    void print(const QString &line) const;
    // One object on one line.
    void printEvent(const QJsonObject &object) const;
    // An indented document.
    void printDocument(const QJsonObject &object) const;
    // Text as is, without a line end.
    void write(const QString &text) const;
    void error(const QString &message) const;

private:
    bool m_json;
};
