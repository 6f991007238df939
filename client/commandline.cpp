/*
 * Turns the program's arguments into an Invocation and builds the help texts from the command
 * table. parse() first collects options and positional words without knowing the command, then
 * looks the command up and holds the collected options and the argument count against its entry,
 * which is why options may stand on either side of it. A usage error goes through fail(), which
 * keeps the message for errorString(); the Invocation may be half filled by then, and usageHint()
 * reads its command to choose the hint.
 */
#include "commandline.h"

#include "commandregistry.h"

#include <pwd.h>
#include <unistd.h>

namespace {

// Each is a single bit, so it serves as a mask on a command's options and as a case label in
// parse().
constexpr unsigned OptionId = CommandInfo::OptionId;
constexpr unsigned OptionTimeout = CommandInfo::OptionTimeout;
constexpr unsigned OptionCount = CommandInfo::OptionCount;

const CommandInfo *findCommand(const QString &name)
{
    return CommandRegistry::find(name);
}

QString synopsis(const CommandInfo &command)
{
    QString text = QString::fromLatin1(command.name);
    if (command.options & OptionId)
        text += QStringLiteral(" [--id ID]");
    if (command.options & OptionTimeout)
        text += QStringLiteral(" [--timeout S]");
    if (command.options & OptionCount)
        text += QStringLiteral(" [--count N]");
    // A command without arguments has an empty string here, not null: the first character is read
    // unchecked.
    if (*command.arguments)
        text += QLatin1Char(' ') + QString::fromLatin1(command.arguments);
    return text;
}

// Two columns, the second one starting at a fixed place.
QString row(const QString &left, const QString &right)
{
    // The two-space indent and a left text padded to 24 put the right text at column 26. A left
    // text of 24 characters or more would leave no gap, so the right text goes to the next line
    // behind 26 spaces: "rename [--id ID] FINGER NEWNAME" has 31.
    constexpr int width = 26;
    if (left.size() + 2 >= width)
        return QStringLiteral("  %1\n%2%3\n").arg(left, QString(width, QLatin1Char(' ')), right);
    return QStringLiteral("  %1%2\n").arg(left.leftJustified(width - 2), right);
}

// Fills each line greedily, breaking at spaces. A word longer than the width is not split but gets
// a line of its own.
QString wrapped(const QString &text)
{
    constexpr int width = 78;
    QString result;
    int lineLength = 0;
    for (const QString &word : text.split(QLatin1Char(' '))) {
        // The 1 is the space before the word: after 70 characters a word of 7 still fits (78), one
        // of 8 starts a new line. The line break then takes the place of the space.
        if (lineLength > 0 && lineLength + 1 + word.size() > width) {
            result += QLatin1Char('\n');
            lineLength = 0;
        } else if (lineLength > 0) {
            result += QLatin1Char(' ');
            ++lineLength;
        }
        result += word;
        lineLength += word.size();
    }
    return result;
}

QString optionRows(unsigned options)
{
    QString text;
    if (options & OptionId)
        text += row(QStringLiteral("--id ID"),
            QStringLiteral("the id to act for (default: your user name)"));
    if (options & OptionTimeout)
        text += row(QStringLiteral("--timeout S"),
            QStringLiteral("give up after S seconds (default 60, 0: never)"));
    if (options & OptionCount)
        text += row(QStringLiteral("--count N"), QStringLiteral("stop after N signals"));
    // row() indents only the first line of the right text, so the second carries its own 26
    // spaces; they must change together with the width in row().
    text += row(QStringLiteral("--json"),
        QStringLiteral("print JSON: one object per line for events,\n"
                       "                          a document for status and list"));
    text += row(QStringLiteral("-h, --help"), QStringLiteral("show this help"));
    return text;
}

// The numbers repeat those of ExitStatus and must be kept in step with it by hand. The text is
// read as Latin-1, so it should stay plain ASCII.
const char exitStatusText[] = R"(Exit status:
  0    done: the call succeeded, the finger was enrolled, or it matched
  1    the service refused the request; its reason is printed
  2    the command line is wrong
  3    the fingerprint service is not running, cannot be reached or could
       not be started
  4    the enrollment ended without a template, or the finger did not match
  5    timed out; the enrollment or identification was stopped
  130  interrupted by SIGINT, SIGTERM or SIGHUP; likewise stopped
)";

} // namespace

bool CommandLine::parse(const QStringList &arguments)
{
    // Starting afresh lets one object parse again. The default id is set before the options are
    // read, so that --id can replace it.
    m_invocation = Invocation();
    m_invocation.id = defaultId(&m_invocation.idOfSudoUser);
    m_error.clear();

    QStringList positional;
    bool optionsEnded = false;
    // The options seen so far, as bits; whether the command takes them can only be judged after
    // the loop.
    unsigned given = 0;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // A lone "-" is an ordinary word, and so is everything after "--": "enroll -- -x" names a
        // finger "-x". Only the first "--" is dropped, as a later one is caught here.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-'))
            || argument == QLatin1String("-")) {
            positional << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString name = argument;
        QString value;
        bool hasValue = false;
        const int equals = argument.indexOf(QLatin1Char('='));
        // Splits at the first equals sign, so "--id=a=b" gives the value "a=b". Short options are
        // not split: "-h=x" ends as an unknown option.
        if (argument.startsWith(QLatin1String("--")) && equals > 0) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
            hasValue = true;
        }

        if (name == QLatin1String("--json") || name == QLatin1String("--help")
            || name == QLatin1String("-h") || name == QLatin1String("--version")) {
            // "--json=" is refused too, since hasValue is set even when the value is empty.
            if (hasValue)
                return fail(QStringLiteral("option '%1' takes no value").arg(name));
            if (name == QLatin1String("--json"))
                m_invocation.json = true;
            else if (name == QLatin1String("--version"))
                m_invocation.version = true;
            else
                m_invocation.help = true;
            continue;
        }

        unsigned option = 0;
        if (name == QLatin1String("--id"))
            option = OptionId;
        else if (name == QLatin1String("--timeout"))
            option = OptionTimeout;
        else if (name == QLatin1String("--count"))
            option = OptionCount;
        else
            return fail(QStringLiteral("unknown option '%1'").arg(name));
        // The next word is taken whatever it looks like: "--id --json" makes "--json" the id.
        // Advancing i keeps the loop from reading the value again as an argument.
        if (!hasValue) {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("option '%1' needs a value").arg(name));
            value = arguments.at(++i);
        }
        // A repeated option is accepted, and its last value counts.
        given |= option;

        bool ok = false;
        switch (option) {
        case OptionId:
            if (value.isEmpty())
                return fail(QStringLiteral("the id must not be empty"));
            m_invocation.id = value;
            m_invocation.idOfSudoUser = false;
            break;
        case OptionTimeout:
            // Whole seconds, small enough for a timer's milliseconds.
            m_invocation.timeoutSeconds = value.toInt(&ok);
            // 2000000 seconds are 2000000000 ms, still below an int's 2147483647. Without the test
            // of ok, a word would pass as 0, which means no limit.
            if (!ok || m_invocation.timeoutSeconds < 0 || m_invocation.timeoutSeconds > 2000000)
                return fail(QStringLiteral("the time-out must be a number of seconds from 0 to "
                                           "2000000, not '%1'")
                                .arg(value));
            break;
        case OptionCount:
            m_invocation.count = value.toInt(&ok);
            // 0 is refused because it stands for "no limit" in the Invocation; leaving the option
            // out gives that.
            if (!ok || m_invocation.count < 1)
                return fail(
                    QStringLiteral("the count must be a positive number, not '%1'").arg(value));
            break;
        }
    }

    if (!positional.isEmpty())
        m_invocation.command = positional.takeFirst();
    m_invocation.arguments = positional;

    if (m_invocation.command.isEmpty()) {
        // Only these two make sense without a command.
        if (m_invocation.help || m_invocation.version)
            return true;
        return fail(QStringLiteral("no command given"));
    }
    const CommandInfo *command = findCommand(m_invocation.command);
    if (!command) {
        // The name is copied for the message before it is cleared. With the command empty,
        // usageHint() points to the general help instead of a command that does not exist.
        const QString command = m_invocation.command;
        m_invocation.command.clear();
        return fail(QStringLiteral("unknown command '%1'").arg(command));
    }
    // Asking for help skips the checks below, so "enroll --help" works without a FINGER.
    if (m_invocation.help)
        return true;
    // Otherwise main() would print its notice about the sudo user for commands that use no id,
    // such as status.
    if (!(command->options & OptionId))
        m_invocation.idOfSudoUser = false;
    // Keeps the bits given but not taken: "list --timeout 5" has given 2 and options 1, so 2
    // remains. If several remain, the message names just the first in the order id, timeout,
    // count.
    const unsigned refused = given & ~command->options;
    if (refused) {
        const QString name = refused & OptionId ? QStringLiteral("--id")
            : refused & OptionTimeout           ? QStringLiteral("--timeout")
                                                : QStringLiteral("--count");
        return fail(
            QStringLiteral("'%1' does not take the option '%2'").arg(m_invocation.command, name));
    }
    const int count = m_invocation.arguments.size();
    if (count < command->minArguments) {
        // The argument text must hold one word per argument. For "rename thumb" count is 1, so
        // mid(1) leaves "NEWNAME" as the missing one.
        const QStringList names = QString::fromLatin1(command->arguments).split(QLatin1Char(' '));
        return fail(QStringLiteral("%1: missing %2")
                        .arg(m_invocation.command, names.mid(count).join(QLatin1Char(' '))));
    }
    if (count > command->maxArguments)
        return fail(QStringLiteral("%1: too many arguments").arg(m_invocation.command));
    return validate();
}

bool CommandLine::validate()
{
    const QString &command = m_invocation.command;
    if (command == QLatin1String("help")) {
        // helpText() would answer an unknown name with the general help, so the name is checked
        // here.
        if (!m_invocation.arguments.isEmpty() && !isCommand(m_invocation.arguments.first()))
            return fail(QStringLiteral("unknown command '%1'").arg(m_invocation.arguments.first()));
        return true;
    }
    // An empty name would reach the service as "nobody" or start nothing.
    for (const QString &argument : qAsConst(m_invocation.arguments)) {
        if (argument.isEmpty())
            return fail(QStringLiteral("'%1' needs non-empty arguments").arg(command));
    }
    return true;
}

// Returns false in every case, so that a caller can store the message and leave in one statement.
bool CommandLine::fail(const QString &error)
{
    m_error = error;
    return false;
}

QString CommandLine::usageHint() const
{
    // The command is still empty when the option loop fails, so "enroll --bogus" gets the general
    // hint.
    if (!m_invocation.command.isEmpty() && m_invocation.command != QLatin1String("help"))
        return QStringLiteral("Try 'goodix-fp help %1'.").arg(m_invocation.command);
    return QStringLiteral("Try 'goodix-fp --help'.");
}

QString CommandLine::helpText()
{
    QString text
        = QStringLiteral("Usage: goodix-fp [--json] COMMAND [OPTIONS] [ARGUMENTS]\n"
                         "\n"
                         "Uses the fingerprint reader through its service on the system bus.\n"
                         "\n"
                         "Commands:\n");
    for (const CommandInfo *command = CommandRegistry::begin(); command != CommandRegistry::end();
         ++command)
        text += row(synopsis(*command), QString::fromLatin1(command->summary));
    text += QStringLiteral("\nOptions (before or after the command):\n")
        + optionRows(OptionId | OptionTimeout | OptionCount)
        + row(QStringLiteral("--version"), QStringLiteral("show the version"))
        + QStringLiteral("\n'goodix-fp help COMMAND' or 'goodix-fp COMMAND --help' shows a "
                         "command's help.\n\n")
        + QString::fromLatin1(exitStatusText);
    return text;
}

QString CommandLine::helpText(const QString &command)
{
    const CommandInfo *info = findCommand(command);
    if (!info)
        return helpText();
    // One arg() call fills all four places in a single pass, so a percent sign in an inserted text
    // is not taken for a place marker.
    return QStringLiteral("Usage: goodix-fp %1\n\n%2\n\nOptions:\n%3\n%4")
        .arg(synopsis(*info), wrapped(QString::fromLatin1(info->description)),
            optionRows(info->options), QString::fromLatin1(exitStatusText));
}

bool CommandLine::isCommand(const QString &command)
{
    return findCommand(command) != nullptr;
}

// ofSudoUser must not be null: it is written on every call.
QString CommandLine::defaultId(bool *ofSudoUser)
{
    const uid_t uid = getuid();
    // Only root's own sudo is taken at its word: SUDO_USER is any caller's
    // to set.
    const QString sudoUser = QString::fromLocal8Bit(qgetenv("SUDO_USER"));
    *ofSudoUser
        = uid == 0 && geteuid() == 0 && !sudoUser.isEmpty() && sudoUser != QLatin1String("root");
    if (*ofSudoUser)
        return sudoUser;
    // getpwuid() gives null for a uid without an entry; the number itself, such as "1000", is then
    // the id. The name is converted to a QString at once because the entry is storage that later
    // calls may overwrite.
    const struct passwd *entry = getpwuid(uid);
    if (entry && entry->pw_name && *entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(uid);
}
