/*
 * Holds the names this bridge uses on the bus and builds the introspection documents of its two
 * objects. The names are plain constants shared by the code that registers, answers and
 * authorizes; the documents are fixed texts joined on request by node(), which puts the same
 * standard interfaces in front of each object's own. The interface names appear both as constants
 * and inside the texts, so a change to one has to be made in the other too. The strings are built
 * during static initialization, so static objects of other source files must not use them while
 * they are being constructed.
 */
#include "fprintapi.h"

namespace FprintApi {

const QString serviceName = QStringLiteral("net.reactivated.Fprint");
const QString managerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
const QString managerInterface = QStringLiteral("net.reactivated.Fprint.Manager");
// A fixed path with the number 0: there is one device object, and it does not depend on what
// hardware is found.
const QString devicePath = QStringLiteral("/net/reactivated/Fprint/Device/0");
const QString deviceInterface = QStringLiteral("net.reactivated.Fprint.Device");

namespace Error {
// Clients tell failures apart by these names, not by the message text, so the spelling is part of
// the interface.
const QString claimDevice = QStringLiteral("net.reactivated.Fprint.Error.ClaimDevice");
const QString alreadyInUse = QStringLiteral("net.reactivated.Fprint.Error.AlreadyInUse");
// Authorizer uses this one when it cannot establish who is calling or when the user name is
// unusable.
const QString internal = QStringLiteral("net.reactivated.Fprint.Error.Internal");
// Authorizer uses this one when an action is refused or the authorization service gives no answer.
const QString permissionDenied = QStringLiteral("net.reactivated.Fprint.Error.PermissionDenied");
const QString noEnrolledPrints = QStringLiteral("net.reactivated.Fprint.Error.NoEnrolledPrints");
const QString noActionInProgress
    = QStringLiteral("net.reactivated.Fprint.Error.NoActionInProgress");
const QString invalidFingername = QStringLiteral("net.reactivated.Fprint.Error.InvalidFingername");
const QString noSuchDevice = QStringLiteral("net.reactivated.Fprint.Error.NoSuchDevice");
const QString printsNotDeleted = QStringLiteral("net.reactivated.Fprint.Error.PrintsNotDeleted");
} // namespace Error

namespace Action {
// These are action ids of the authorization service, not bus names: "fprint" is in lower case
// here, unlike in the names above, and the ids are compared exactly.
const QString verify = QStringLiteral("net.reactivated.fprint.device.verify");
const QString enroll = QStringLiteral("net.reactivated.fprint.device.enroll");
// Authorizer asks for this on top of the call's own actions when the requested user is not the
// caller's own.
const QString setUsername = QStringLiteral("net.reactivated.fprint.device.setusername");
} // namespace Action

// The ten names a print can be filed under, left hand first, each from thumb to little finger.
// They travel over the bus as they stand.
const QStringList fingerNames {QStringLiteral("left-thumb"), QStringLiteral("left-index-finger"),
    QStringLiteral("left-middle-finger"), QStringLiteral("left-ring-finger"),
    QStringLiteral("left-little-finger"), QStringLiteral("right-thumb"),
    QStringLiteral("right-index-finger"), QStringLiteral("right-middle-finger"),
    QStringLiteral("right-ring-finger"), QStringLiteral("right-little-finger")};

// Not in fingerNames, so isFingerName() is false for it; code that accepts "any" has to compare
// with this constant separately.
const QString anyFinger = QStringLiteral("any");

// The comparison is exact and case-sensitive: "left-thumb" passes, while "Left-Thumb" and an empty
// string do not.
bool isFingerName(const QString &name)
{
    return fingerNames.contains(name);
}

namespace {

// The text begins right after the opening parenthesis and ends with a newline, as do the two
// below, so node() can join them without adding separators.
const char standardInterfaces[] = R"(  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg type="s" name="xml_data" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Peer">
    <method name="Ping"/>
    <method name="GetMachineId">
      <arg type="s" name="machine_uuid" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg type="s" name="interface_name" direction="in"/>
      <arg type="s" name="property_name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="GetAll">
      <arg type="s" name="interface_name" direction="in"/>
      <arg type="a{sv}" name="properties" direction="out"/>
    </method>
    <method name="Set">
      <arg type="s" name="interface_name" direction="in"/>
      <arg type="s" name="property_name" direction="in"/>
      <arg type="v" name="value" direction="in"/>
    </method>
    <signal name="PropertiesChanged">
      <arg type="s" name="interface_name"/>
      <arg type="a{sv}" name="changed_properties"/>
      <arg type="as" name="invalidated_properties"/>
    </signal>
  </interface>
)";

// Both methods return object paths, "ao" and "o", so replies must carry path types and not plain
// strings.
const char managerText[] = R"(  <interface name="net.reactivated.Fprint.Manager">
    <method name="GetDevices">
      <arg type="ao" name="devices" direction="out"/>
    </method>
    <method name="GetDefaultDevice">
      <arg type="o" name="device" direction="out"/>
    </method>
  </interface>
)";

// Callers build their calls from these signatures, so they must agree with what the device object
// checks and sends. The property names contain hyphens and must match the keys of its property
// map, since Get looks them up by exact name. Arguments of signals carry no direction because
// signals only go outwards.
const char deviceText[] = R"(  <interface name="net.reactivated.Fprint.Device">
    <method name="ListEnrolledFingers">
      <arg type="s" name="username" direction="in"/>
      <arg type="as" name="enrolled_fingers" direction="out"/>
    </method>
    <method name="DeleteEnrolledFingers">
      <arg type="s" name="username" direction="in"/>
    </method>
    <method name="DeleteEnrolledFingers2"/>
    <method name="DeleteEnrolledFinger">
      <arg type="s" name="finger_name" direction="in"/>
    </method>
    <method name="Claim">
      <arg type="s" name="username" direction="in"/>
    </method>
    <method name="Release"/>
    <method name="VerifyStart">
      <arg type="s" name="finger_name" direction="in"/>
    </method>
    <method name="VerifyStop"/>
    <signal name="VerifyFingerSelected">
      <arg type="s" name="finger_name"/>
    </signal>
    <signal name="VerifyStatus">
      <arg type="s" name="result"/>
      <arg type="b" name="done"/>
    </signal>
    <method name="EnrollStart">
      <arg type="s" name="finger_name" direction="in"/>
    </method>
    <method name="EnrollStop"/>
    <signal name="EnrollStatus">
      <arg type="s" name="result"/>
      <arg type="b" name="done"/>
    </signal>
    <property name="name" type="s" access="read"/>
    <property name="num-enroll-stages" type="i" access="read"/>
    <property name="scan-type" type="s" access="read"/>
    <property name="finger-present" type="b" access="read"/>
    <property name="finger-needed" type="b" access="read"/>
  </interface>
)";

// Builds a whole document: the document type, the opening node, the standard interfaces, the given
// one and the closing tag. The argument must be complete interface elements in Latin-1 text, as
// nothing is escaped or checked here.
QString node(const char *interface)
{
    return QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection "
                          "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
                          "introspect.dtd\">\n<node>\n")
        + QLatin1String(standardInterfaces) + QLatin1String(interface)
        + QStringLiteral("</node>\n");
}

} // namespace

QString managerIntrospection()
{
    return node(managerText);
}

QString deviceIntrospection()
{
    return node(deviceText);
}

} // namespace FprintApi
