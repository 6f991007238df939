// The names of the desktops' fingerprint API as its clients use them: bus
// name, objects, interfaces, errors, authorization actions, finger names and
// the result strings of the status signals.
#pragma once

#include <QString>
#include <QStringList>

namespace FprintApi {

extern const QString serviceName;
extern const QString managerPath;
extern const QString managerInterface;
extern const QString devicePath;
extern const QString deviceInterface;

namespace Error {
extern const QString claimDevice;
extern const QString alreadyInUse;
extern const QString internal;
extern const QString permissionDenied;
extern const QString noEnrolledPrints;
extern const QString noActionInProgress;
extern const QString invalidFingername;
extern const QString noSuchDevice;
extern const QString printsNotDeleted;
} // namespace Error

namespace Action {
extern const QString verify;
extern const QString enroll;
extern const QString setUsername;
} // namespace Action

// The ten finger names, thumbs first, left hand first.
extern const QStringList fingerNames;
// "any", which VerifyStart also takes as "".
extern const QString anyFinger;
bool isFingerName(const QString &name);

// The introspection text of each object, as the peer's clients know it.
QString managerIntrospection();
QString deviceIntrospection();

} // namespace FprintApi
