/*
 * Looks for the first line that opens like a sanitizer report and returns everything from there
 * on.
 */
#include "sanitizerreport.h"

#include <QRegularExpression>

QString firstSanitizerReport(const QString &text)
{
    // MultilineOption lets ^ match at every line start.
    static const QRegularExpression marker(
        QStringLiteral(
            "^(==\\d+==ERROR: \\w+Sanitizer|WARNING: ThreadSanitizer|.*: runtime error: )"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = marker.match(text);
    return match.hasMatch() ? text.mid(match.capturedStart()) : QString();
}
