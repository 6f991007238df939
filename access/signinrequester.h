#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

// Whether a finger may answer a request to sign a user in, judged by who
// asks: a touch answers only the person asking for herself, at the machine.
// The process asking must run for the user it signs in (its real uid is
// hers), or be a root program acting for whoever sits at the machine (login,
// greeters, lock screens: real uid 0). Where the login manager (logind) runs,
// a request by the user herself is offered only while she has an active
// session on a local seat; whether the asking process has a session of its
// own does not decide it (a terminal of the desktop runs outside the login
// session, a shell started from ssh through a user service has none).
// Requests by root programs, and machines without a login manager, are left
// to the checks of the caller (the remote host, a remote session).
class SignInRequester
{
public:
    enum class Verdict {
        // Offered:
        AtSeat, // the user herself, with an active session on a local seat
        RootProgram, // a root program, for whoever sits at the machine
        NoLoginManager, // the user herself, on a machine without logind
        // Withheld:
        OtherUser, // somebody else asks for the user
        NotAtSeat, // the user herself, with no active session on a local seat
        Unknown, // who asks, or where the user is, cannot be told
    };

    static bool offered(Verdict verdict)
    {
        return verdict == Verdict::AtSeat || verdict == Verdict::RootProgram
            || verdict == Verdict::NoLoginManager;
    }

    // How long the login manager may take to answer, in microseconds.
    static constexpr uint64_t defaultTimeoutUsec = 3000000;

    // A request by a process of real uid `requester` to sign in the user of
    // uid `user`. With a withheld verdict, `why` says who asked and why the
    // finger is not offered, fit for the log ("asked by \"bob\" (uid 1001),
    // not by \"alice\" herself").
    static Verdict judge(
        uid_t requester, uid_t user, std::string *why, uint64_t timeoutUsec = defaultTimeoutUsec);
    // The same for the process `pid` (its real uid read from its status),
    // for a service judging its caller while the caller is connected.
    static Verdict judgeProcess(
        pid_t pid, uid_t user, std::string *why, uint64_t timeoutUsec = defaultTimeoutUsec);

    // The real uid of a process: the first field of "Uid:" in
    // /proc/<pid>/status. False, with the reason, if it cannot be read.
    static bool realUid(pid_t pid, uid_t *uid, std::string *why);
};
