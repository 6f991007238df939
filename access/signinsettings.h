#pragma once

#include "passwordrules.h"

#include <string>
#include <vector>

// What the administrator decides about finger sign-in, in the one file that
// the PAM module and the fprintd-compatible bridge both read:
// "key = value" lines, "#" starting a comment line. A key this version does
// not know, a value it cannot read or a file it must not trust is named in
// `complaints` for the log and otherwise ignored: the defaults stand, and a
// typo never locks anyone out.
struct SignInSettings
{
    static const char defaultPath[];

    // With the lid closed the finger is not offered (a reader in the lid
    // cannot be reached); off for a reader outside it (a USB reader).
    bool lidClosedMeansPassword = true;

    // When the password is needed before the finger is offered again:
    // "failed-fingers-before-password = N" (fingers not recognised in a row),
    // "password-after-start = yes" (once after the machine starts) and
    // "hours-before-password = H" (since the last password sign-in); 0 or
    // "no" turns a rule off.
    PasswordRules::Limits passwordRules;

    std::vector<std::string> complaints;

    // A missing file gives the defaults without complaint. Only a regular
    // file that root owns and nobody else may write is read: the settings
    // decide how a sign-in goes.
    static SignInSettings read(const std::string &path = defaultPath);
    static SignInSettings parse(const std::string &text, const std::string &origin);
};
