/*
 * Prints a report as a JSON-like block in one streaming expression. The dump does not work out
 * from requestType which member of a union is meant.
 */
#include "requestdump.h"

#include <QByteArray>

QDebug operator<<(QDebug debug, goodix::_FpRequest const &request)
{
    // Always the full 256 bytes: the text need not be NUL-terminated.
    const QByteArray accountInfo(
        request.matchedAccountinfo, int(sizeof request.matchedAccountinfo));
    // QDebug adds a space after each piece, so a field line starts with one space more than
    // written here; expected::requestDump() spells out this exact spacing.
    debug << "{\n"
          << "    \"requestType\": " << uint(request.requestType) << "\n"
          << "    union: {\n"
          << "        \"RequestEnrollResult\": " << request.RequestEnrollResult << "\n"
          << "        \"RequestIdentifyResult\": " << request.RequestIdentifyResult << "\n"
          << "    },\n"
          << "    union: {\n"
          << "        \"enrollingProgress\": " << request.enrollingProgress << "\n"
          << "        \"matchIndex\": " << request.matchIndex << "\n"
          << "    },\n"
          << "    \"matchedAccountinfo\": " << accountInfo << "\n}";
    return debug;
}
