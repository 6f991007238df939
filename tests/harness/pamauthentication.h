#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// One pam_authenticate through the real pam_goodix.so (or another module)
// in a PAM stack of the test's own (pam_wrapper), run by pam-authenticate in a private mount
// namespace whose /var/lib/goodix is the given folder, the daemon's root, so
// that the module reads the same template tree as the daemon.
class PamAuthentication
{
public:
    static const QString serviceName;

    struct Options
    {
        // The module of the stack's one line; empty for pam_goodix.so.
        QString modulePath;
        // The service file's lines instead of that one line.
        QStringList stack;
        // The answer to a hidden prompt (the password), when not empty.
        QString password;
        // Arguments of the module in the service file.
        QStringList moduleArguments;
        // The module's control in the stack, and lines after it.
        QString control = QStringLiteral("required");
        QStringList linesAfter;
        // The PAM service, when not serviceName.
        QString service;
        // On a pseudo-terminal of its own (script), standard input and the
        // controlling terminal, as a person runs a program; type() types.
        bool onTerminal = false;
        // SIGINT caught and shown ("signal: SIGINT"), as sudo catches it.
        bool catchInterrupt = false;
        // pam_authenticate with PAM_SILENT.
        bool silent = false;
        // Runs as root without the capabilities that let root read any
        // file (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH).
        bool withoutReadOverride = false;
        // PAM_RHOST and PAM_TTY, when not empty.
        QString remoteHost;
        QString tty;
        // The real uid of the program (root's effective uid stays), as su
        // run by that user has it; -1 for root's own.
        qint64 realUid = -1;
    };

    // `root` and `runDir` as the daemon's (ServiceProcess::root(), runDir()),
    // `keptDir` the clients' /var/lib/goodix-fpd (ServiceProcess::keptDir()).
    PamAuthentication(const QString &root, const QString &runDir, const QString &busAddress,
        const QString &keptDir = QString());

    ~PamAuthentication();

    // common-auth as pam-auth-update builds it from a finger's profile (the
    // module's path `fingerModule`, `fingerArguments` added) and the profile
    // that records password sign-ins, with pam_matrix (user:password:service
    // lines in `passdb`) standing in for pam_unix: the finger, the password,
    // pam_deny, pam_permit, the record line. Empty if a profile cannot be read.
    static QStringList profileStack(const QString &fingerProfile, const QString &fingerModule,
        const QString &passdb, const QStringList &fingerArguments = {});

    bool start(const QString &user, const Options &options);
    bool start(const QString &user) { return start(user, Options()); }
    // Keys typed at the terminal (onTerminal).
    void type(const QByteArray &keys);
    // All that was shown, as it came (the terminal's echo included).
    QString screen() const;
    // Waits until the output holds this exact line; false if it does not
    // come in time or the program ends without it.
    bool waitForLine(const QString &line, int timeoutMs = 10000);
    // Waits for the end; false if it does not end in time or printed no
    // result.
    bool finish(int timeoutMs = 60000);

    // "PAM_SUCCESS", "PAM_AUTH_ERR", ... ; empty before the end.
    QString result() const;
    // The conversation: "info: TEXT" and "error: TEXT" lines in order.
    QStringList messages() const;
    // From start() to the result.
    qint64 elapsedMs() const;
    // The module's pam_syslog lines (as pam_wrapper hands them on).
    QStringList syslogLines() const;
    QString errorOutput() const;
    QString errorString() const;
    // The first sanitizer report in the error output, or "".
    QString sanitizerReport() const;
    // The pam-authenticate process, while it runs.
    qint64 pid() const { return m_process.processId(); }

private:
    void readOutput();
    QStringList outputLines() const;

    QString m_root;
    QString m_runDir;
    QString m_keptDir;
    QString m_busAddress;
    QTemporaryDir m_dir;
    QProcess m_process;
    QElapsedTimer m_timer;
    qint64 m_elapsedMs = -1;
    QString m_output;
    QString m_errorOutput;
    // pam-authenticate's standard error on a terminal, read at its end.
    QString m_errorFile;
    QString m_error;
};
