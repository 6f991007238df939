#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

// Each user's record of finger sign-ins, kept by root where only root can
// read or change it, shared by the PAM module, the bridge and the client.
//
// Two parts, each where it belongs:
// - kept (under /var/lib): the failed finger attempts in a row and when the
//   user last signed in with the password (wall clock). The count survives a
//   restart, so restarting the machine never buys anyone fresh tries, even
//   where the rule after a restart is turned off.
// - boot-scoped (under /run, emptied at every start): that the user signed
//   in with the password since the machine started.
//
// Every change is a read, modify and write under one lock (flock on the
// kept folder, so concurrent sign-ins of the module and the bridge never
// lose a count), written to a temporary file and renamed over the old one.
// Files are opened relative to folders that must be real folders of root
// alone, never through a symbolic link.
class SignInRecord
{
public:
    static const char defaultBootFolder[];
    static const char defaultKeptFolder[];

    struct State
    {
        int failedAttempts = 0;
        // Seconds since the epoch; empty if never recorded.
        std::optional<int64_t> lastPasswordSignIn;
        bool passwordSinceBoot = false;
    };

    explicit SignInRecord(
        std::string bootFolder = defaultBootFolder, std::string keptFolder = defaultKeptFolder);

    // A user without a record has an empty state. False, with the reason,
    // if the record cannot be trusted or read.
    bool read(uid_t uid, State *state, std::string *why) const;

    // A finger that was not recognised; `count` is the new count.
    bool addFailedAttempt(uid_t uid, int *count, std::string *why);
    // A password sign-in at `now` (seconds since the epoch): the count starts
    // again, and the finger may be offered after the restart rule.
    bool addPasswordSignIn(uid_t uid, int64_t now, std::string *why);
    // A recognised finger, or the administrator's reset: the count starts
    // again, nothing else changes.
    bool resetFailedAttempts(uid_t uid, std::string *why);

private:
    bool update(uid_t uid, int64_t passwordTime, bool resetCount, int *count, std::string *why);

    std::string m_bootFolder;
    std::string m_keptFolder;
};
