// The command line of goodix-fp: a subcommand with its arguments, options
// accepted before or after the subcommand, and the help texts.
#pragma once

#include <QString>
#include <QStringList>

struct Invocation
{
    QString command; // empty when only --help or --version was asked for
    QStringList arguments;
    QString id;
    // The id is the user who ran sudo, not root: the command says so.
    bool idOfSudoUser = false;
    int timeoutSeconds = 60; // 0: no time limit
    int count = 0; // 0: no limit
    bool json = false;
    bool help = false;
    bool version = false;
};

class CommandLine
{
public:
    // Parses the arguments after the program name; false on a usage error.
    bool parse(const QStringList &arguments);

    const Invocation &invocation() const { return m_invocation; }
    QString errorString() const { return m_error; }
    // Where to read more after a usage error.
    QString usageHint() const;

    // The whole command's help, or one subcommand's.
    static QString helpText();
    static QString helpText(const QString &command);
    static bool isCommand(const QString &command);
    // The name of the user running the command; under sudo, of the user who
    // ran sudo (sudo goodix-fp enroll thumb means the finger of that user),
    // which *ofSudoUser tells.
    static QString defaultId(bool *ofSudoUser);

private:
    bool fail(const QString &error);
    bool validate();

    Invocation m_invocation;
    QString m_error;
};
