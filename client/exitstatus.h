// The exit statuses of goodix-fp; `goodix-fp --help` lists them, so scripts
// can tell a refusal from a missing service or a finger that did not match.
#pragma once

enum ExitStatus : int {
    ExitSuccess = 0,
    ExitRefused = 1,
    ExitUsage = 2,
    ExitUnavailable = 3,
    ExitNotAccepted = 4,
    ExitTimedOut = 5,
    ExitInterrupted = 130,
};
