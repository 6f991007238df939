#pragma once

#include <QString>

// The part of a program's error output from its first sanitizer report on
// (AddressSanitizer, UndefinedBehaviorSanitizer, ThreadSanitizer,
// LeakSanitizer), or "".
QString firstSanitizerReport(const QString &text);
