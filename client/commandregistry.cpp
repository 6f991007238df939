/*
 * Holds the subcommands of goodix-fp as one static table and looks them up by name. Each entry
 * joins the argument limits, accepted options and help texts to a factory, which turns a parsed
 * Invocation into a Command ready to be started. The factories trust the limits in their entry:
 * they index the arguments without checking, so the count has to be validated before make is
 * called. The table is constant and lives as long as the program, so pointers to its entries stay
 * valid.
 */
#include "commandregistry.h"

#include "claimcommand.h"
#include "commandline.h"
#include "enrollcommand.h"
#include "fingercommand.h"
#include "monitorcommand.h"
#include "resetlockoutcommand.h"
#include "statuscommand.h"
#include "verifycommand.h"

#include <iterator>

namespace {

// Short names for the table below. The values are single bits, so an entry combines them with |:
// OptionId | OptionTimeout is 1 | 2 = 3, and 0 means that the command takes none of them.
constexpr unsigned OptionId = CommandInfo::OptionId;
constexpr unsigned OptionTimeout = CommandInfo::OptionTimeout;
constexpr unsigned OptionCount = CommandInfo::OptionCount;

// The invocation goes unused but stays in the signature, because every factory has to match
// CommandInfo::Factory to fit in the table.
std::unique_ptr<Command> makeStatus(
    const Invocation &, ServiceClient &client, const Console &console)
{
    return std::make_unique<StatusCommand>(client, console);
}

// at(0) needs one argument to be present, which the entry's minimum of 1 stands for. Lowering that
// minimum would make this read past the end of an empty list.
std::unique_ptr<Command> makeEnroll(
    const Invocation &invocation, ServiceClient &client, const Console &console)
{
    return std::make_unique<EnrollCommand>(
        client, console, invocation.id, invocation.arguments.at(0), invocation.timeoutSeconds);
}

std::unique_ptr<Command> makeVerify(
    const Invocation &invocation, ServiceClient &client, const Console &console)
{
    return std::make_unique<VerifyCommand>(
        client, console, invocation.id, invocation.timeoutSeconds);
}

// A count of 0, the default in Invocation, means no limit.
std::unique_ptr<Command> makeMonitor(
    const Invocation &invocation, ServiceClient &client, const Console &console)
{
    return std::make_unique<MonitorCommand>(client, console, invocation.count);
}

// Claim and release share ClaimCommand, and the final flag picks the direction: true claims, false
// releases. The command keeps references to the client and the console, so both have to outlive
// it.
std::unique_ptr<Command> makeClaim(
    const Invocation &invocation, ServiceClient &client, const Console &console)
{
    return std::make_unique<ClaimCommand>(client, console, invocation.id, true);
}

std::unique_ptr<Command> makeRelease(
    const Invocation &invocation, ServiceClient &client, const Console &console)
{
    return std::make_unique<ClaimCommand>(client, console, invocation.id, false);
}

// Leaves the client unnamed because the command doesn't use it; its table entry sets needsService
// to false to match.
std::unique_ptr<Command> makeResetLockout(
    const Invocation &invocation, ServiceClient &, const Console &console)
{
    return std::make_unique<ResetLockoutCommand>(console, invocation.arguments.at(0));
}

// The action is a template parameter because a Factory is a plain function pointer and can't carry
// a value of its own. Each instantiation is a separate function with its action built in. The
// whole argument list is passed on, since its length differs: none for list, one for delete, two
// for rename.
template <FingerCommand::Action action>
std::unique_ptr<Command> makeFinger(
    const Invocation &invocation, ServiceClient &client, const Console &console)
{
    return std::make_unique<FingerCommand>(
        client, console, action, invocation.id, invocation.arguments);
}

constexpr auto makeList = makeFinger<FingerCommand::Action::List>;
constexpr auto makeRename = makeFinger<FingerCommand::Action::Rename>;
constexpr auto makeDelete = makeFinger<FingerCommand::Action::Delete>;
constexpr auto makeDeleteAll = makeFinger<FingerCommand::Action::DeleteAll>;

// The two numbers in an entry are the fewest and the most arguments: rename takes exactly 2, help
// 0 or 1. The last member, needsService, is true unless an entry says otherwise. An entry with a
// null factory, as help has, must be answered without calling make.
const CommandInfo commands[] = {
    {"status", "", 0, 0, 0, "show the device's state and who holds it",
        "Shows the service's Name, its State in words (\"free\" or \"claimed\"), Type and "
        "Capability; while claimed, who holds the claim: the id and, for a sign-in or command "
        "of this project's, the program and its process from the claim lock, or that its maker "
        "is gone (the next sign-in gives it back); and whether the sensor library has been seen "
        "to name the account of a match (where it names nobody, every match is refused while "
        "more than one id has fingers). Waits at most four seconds for the service.",
        makeStatus},
    {"enroll", "FINGER", 1, 1, OptionId | OptionTimeout, "enroll a finger under the name FINGER",
        "Claims the device for ID (or uses the claim ID already holds), enrolls a finger under "
        "the name FINGER and follows the enrollment until the template is saved. Touch the "
        "sensor again after every capture. Ctrl-C or the time-out stops the enrollment. A claim "
        "this command made is released when it ends; one ID held before is kept.",
        makeEnroll},
    {"verify", "", 0, 0, OptionId | OptionTimeout, "identify a finger on the sensor",
        "Starts identification and waits for a finger: a match exits with 0, no match with 4. "
        "Results the service reports for an id other than ID (one that holds the claim) are not "
        "this command's and are ignored. Ctrl-C or the time-out stops the identification.",
        makeVerify},
    {"list", "", 0, 0, OptionId, "list the fingers enrolled for ID",
        "Prints the names of the fingers enrolled for ID, one per line.", makeList},
    {"rename", "FINGER NEWNAME", 2, 2, OptionId, "rename a finger of ID",
        "Renames the finger FINGER of ID to NEWNAME.", makeRename},
    {"delete", "FINGER", 1, 1, OptionId, "delete a finger of ID",
        "Deletes the finger FINGER of ID.", makeDelete},
    {"delete-all", "", 0, 0, OptionId, "delete every finger of ID",
        "Deletes every finger enrolled for ID.", makeDeleteAll},
    {"claim", "", 0, 0, OptionId, "claim the device for ID",
        "Claims the device for ID. It stays claimed until `goodix-fp release` with the same ID.",
        makeClaim},
    {"release", "", 0, 0, OptionId, "release the device claimed for ID",
        "Releases the claim ID holds on the device.", makeRelease},
    {"monitor", "", 0, 0, OptionCount, "print the status signals as they arrive",
        "Prints every EnrollStatus and VerifyStatus signal of the service, with its decoded JSON "
        "text, until interrupted (or until N signals with --count).",
        makeMonitor},
    {"reset-lockout", "USER", 1, 1, 0, "offer USER the finger again (root only)",
        "Starts the count of USER's fingerprint attempts that were not recognised in a row "
        "again, so that sign-ins offer USER the finger before the password once more. The "
        "finger is still withheld until USER's first password sign-in since the machine "
        "started, and after too long without one, as /etc/goodix-fpd/sign-in.conf sets. Only "
        "root can do this; the service is not needed.",
        makeResetLockout, false},
    {"help", "[COMMAND]", 0, 1, 0, "show this help, or a command's",
        "Shows the help of goodix-fp, or of one COMMAND.", nullptr},
};

} // namespace

// Together with end() this gives the half-open range over the table, in table order.
const CommandInfo *CommandRegistry::begin()
{
    return std::begin(commands);
}

const CommandInfo *CommandRegistry::end()
{
    return std::end(commands);
}

// Compares the whole name, case included, so "Enroll" or "enr" finds nothing and gives null. The
// entry for "help" is found like the others, so callers have to check make as well as the result.
const CommandInfo *CommandRegistry::find(const QString &name)
{
    for (const CommandInfo &command : commands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}
