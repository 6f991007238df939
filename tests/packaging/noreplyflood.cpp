// no-reply-flood: sends the service on the system bus (or, with --fprint,
// the bridge) COUNT calls marked as expecting no reply, round the ways in
// (Introspect, Properties.Get, GetAll, methods of the interfaces), as fast
// as the connection takes them, then waits for the bus to answer a call of
// its own: the bus reads a connection's messages in order, so by then it has
// dealt with every one of them. Prints "sent COUNT". Plain libdbus: Qt D-Bus
// cannot mark a call so.
//
//   no-reply-flood [--fprint] COUNT
//
// Exit status 0 once the bus answered, 1 if it could not be reached or
// refused its own call, 2 on a usage error.
#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char service[] = "org.tarnel.Authenticate.Fingerprint.Goodix";
const char object[] = "/finger";

DBusMessage *call(long i)
{
    static const char *const state = "State";
    static const char *const id = "flood";
    const char *name = service;
    DBusMessage *message = nullptr;
    switch (i % 4) {
    case 0:
        return dbus_message_new_method_call(
            service, object, "org.freedesktop.DBus.Introspectable", "Introspect");
    case 1:
        message = dbus_message_new_method_call(
            service, object, "org.freedesktop.DBus.Properties", "Get");
        dbus_message_append_args(
            message, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &state, DBUS_TYPE_INVALID);
        return message;
    case 2:
        message = dbus_message_new_method_call(
            service, object, "org.freedesktop.DBus.Properties", "GetAll");
        dbus_message_append_args(message, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        return message;
    default:
        message = dbus_message_new_method_call(service, object, service, "ListFingers");
        dbus_message_append_args(message, DBUS_TYPE_STRING, &id, DBUS_TYPE_INVALID);
        return message;
    }
}

// The bridge's ways in: the ones that wait for the authorization service
// first among them.
DBusMessage *fprintCall(long i)
{
    static const char *const fprint = "net.reactivated.Fprint";
    static const char *const device = "/net/reactivated/Fprint/Device/0";
    static const char *const deviceInterface = "net.reactivated.Fprint.Device";
    static const char *const own = "";
    static const char *const property = "num-enroll-stages";
    DBusMessage *message = nullptr;
    switch (i % 6) {
    case 0:
        message = dbus_message_new_method_call(fprint, device, deviceInterface, "Claim");
        dbus_message_append_args(message, DBUS_TYPE_STRING, &own, DBUS_TYPE_INVALID);
        return message;
    case 1:
        message
            = dbus_message_new_method_call(fprint, device, deviceInterface, "ListEnrolledFingers");
        dbus_message_append_args(message, DBUS_TYPE_STRING, &own, DBUS_TYPE_INVALID);
        return message;
    case 2:
        return dbus_message_new_method_call(fprint, "/net/reactivated/Fprint/Manager",
            "net.reactivated.Fprint.Manager", "GetDevices");
    case 3:
        return dbus_message_new_method_call(
            fprint, device, "org.freedesktop.DBus.Introspectable", "Introspect");
    case 4:
        message = dbus_message_new_method_call(
            fprint, device, "org.freedesktop.DBus.Properties", "Get");
        dbus_message_append_args(message, DBUS_TYPE_STRING, &deviceInterface, DBUS_TYPE_STRING,
            &property, DBUS_TYPE_INVALID);
        return message;
    default:
        return dbus_message_new_method_call(fprint, device, deviceInterface, "VerifyStart");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const bool fprint = argc == 3 && std::string(argv[1]) == "--fprint";
    char *end = nullptr;
    const long count = argc == 2 || fprint ? std::strtol(argv[argc - 1], &end, 10) : -1;
    if (count < 0 || *end != '\0') {
        std::fprintf(stderr, "usage: no-reply-flood [--fprint] COUNT\n");
        return 2;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!bus) {
        std::fprintf(stderr, "no-reply-flood: %s\n", error.message);
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        DBusMessage *message = fprint ? fprintCall(i) : call(i);
        dbus_message_set_no_reply(message, TRUE);
        dbus_connection_send(bus, message, nullptr);
        dbus_message_unref(message);
    }
    DBusMessage *getId = dbus_message_new_method_call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId");
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, getId, -1, &error);
    dbus_message_unref(getId);
    if (!reply) {
        std::fprintf(stderr, "no-reply-flood: the bus did not answer: %s\n", error.message);
        return 1;
    }
    dbus_message_unref(reply);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    std::printf("sent %ld\n", count);
    return 0;
}
