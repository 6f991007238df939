// The service's fixed texts as its clients and its log show them, written
// out once for every test and fuzz target: a change of one of them in the
// service is a change here.
#pragma once

#include <QString>

namespace expected {

// The AccessDenied messages, named by when the service sends each.
// Claim(true) while another id holds the claim, or Claim(false) by an id
// that does not hold it (or while nobody does).
inline const QString claimHeldElsewhere = QStringLiteral("device is claimed.");
// Enroll for an id while another id holds the claim.
inline const QString enrollForAnotherId = QStringLiteral("claimed id is different.");
// RenameFinger of a finger that has no template.
inline const QString renameUnknownFinger = QStringLiteral("Finger is not exists.");
// RenameFinger that the file system refused, or to a name that is not one
// path component.
inline const QString renameFailed = QStringLiteral("Rename finger failed.");
// DeleteFinger that removed nothing.
inline const QString deleteFingerFailed = QStringLiteral("Delete the finger failed.");
// DeleteAllFingers that could not remove every template.
inline const QString deleteAllFailed = QStringLiteral("Delete all fingers failed.");

// The JSON texts of EnrollStatus and VerifyStatus.
inline const QString emptyStatus = QStringLiteral("{\n}\n");

inline QString enrollStatus(int subcode, int progress)
{
    return QStringLiteral("{\n    \"progress\": %1,\n    \"subcode\": %2\n}\n")
        .arg(progress)
        .arg(subcode);
}

inline QString verifyStatus(int subcode)
{
    return QStringLiteral("{\n    \"subcode\": %1\n}\n").arg(subcode);
}

// The log line of a completed enrollment whose template could not be saved
// under this id (the empty id when the claim was released before).
inline QString saveWarning(const QString &id)
{
    return QStringLiteral("\"[FpStoreTemplate] create /var/lib/goodix//%1 failed!\"").arg(id);
}

// The log line of a completed enrollment that is not saved because the id
// that started it no longer holds the claim.
inline QString claimEndedWarning(const QString &id)
{
    return QStringLiteral("[FpStoreTemplate] enrollment of \"%1\" not saved: its claim has ended")
        .arg(id);
}

// The log line of a match the library reports for the template of another
// id than the claimed one; the report counts as no match.
inline QString otherIdMatchWarning(const QString &other, const QString &claimed)
{
    return QStringLiteral("[Verify] matched a template of \"%1\", not of the claimed id \"%2\": "
                          "no match")
        .arg(other, claimed);
}

// The log line of a match whose account text names no id while another id
// has templates; the report counts as no match. quotedText is the text in
// QDebug's quoting, quotes included.
inline QString unnamedMatchWarning(
    const QString &quotedText, const QString &other, const QString &claimed)
{
    return QStringLiteral("[Verify] the library did not say whose template matched (account "
                          "text %1), and the id \"%2\" has templates too: no match for the "
                          "claimed id \"%3\"")
        .arg(quotedText, other, claimed);
}

// Logged once, at the first match whose account text names no id.
inline const QString namesNobodyWarning = QStringLiteral(
    "[Verify] the library named no account with a match: while another id has templates, every "
    "match is refused");

// The log dump of a library report, with its fields as the dump prints them;
// quotedText is the text field in QDebug's quoting, quotes included.
inline QString requestDump(
    const QString &type, const QString &result, const QString &value, const QString &quotedText)
{
    return QStringLiteral("{\n"
                          "     \"requestType\":  %1 \n"
                          "     union: {\n"
                          "         \"RequestEnrollResult\":  %2 \n"
                          "         \"RequestIdentifyResult\":  %2 \n"
                          "     },\n"
                          "     union: {\n"
                          "         \"enrollingProgress\":  %3 \n"
                          "         \"matchIndex\":  %3 \n"
                          "     },\n"
                          "     \"matchedAccountinfo\":  %4 \n"
                          "}")
        .arg(type, result, value, quotedText);
}

// The account text of a report as the dump quotes it: the text's bytes as
// shown (shownText, in QDebug's escapes), then the NULs that fill the
// 256-byte field (textBytes is the number of bytes before them).
inline QString accountText(const QString &shownText, int textBytes)
{
    return QLatin1Char('"') + shownText + QStringLiteral("\\x00").repeated(256 - textBytes)
        + QLatin1Char('"');
}

} // namespace expected
