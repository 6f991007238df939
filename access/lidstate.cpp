/*
 * Answers whether the lid is closed by asking logind over D-Bus first and reading the ACPI state
 * files only when that gives no answer. Both readers write their result only on success, so a
 * failed one leaves the caller's value alone. A separate parser takes a PropertiesChanged signal
 * apart and tells a new lid value from a bare notice that it changed. Nothing is kept between
 * calls.
 */
#include "lidstate.h"

#include "sdbusresource.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>

namespace {

const char logindService[] = "org.freedesktop.login1";
const char logindPath[] = "/org/freedesktop/login1";
const char managerInterface[] = "org.freedesktop.login1.Manager";
const char lidProperty[] = "LidClosed";

struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};

} // namespace

const char LidState::acpiFolder[] = "/proc/acpi/button/lid";
const char LidState::logindChangesMatch[]
    = "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
      "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
      "arg0='org.freedesktop.login1.Manager'";

bool LidState::closed(sd_bus *bus, uint64_t timeoutUsec, Source *source, const std::string &acpi)
{
    bool lidClosed = false;
    Source found = Source::None;
    // A null bus skips logind without a call. An answer from logind is final: when it says open,
    // the ACPI folder is not looked at, even if a lid there reads closed.
    if (bus && logindLidClosed(bus, timeoutUsec, &lidClosed))
        found = Source::Logind;
    else if (acpiLidClosed(acpi, &lidClosed))
        found = Source::Acpi;
    else
        lidClosed = false;
    if (source)
        *source = found;
    return lidClosed;
}

bool LidState::logindLidClosed(sd_bus *bus, uint64_t timeoutUsec, bool *closed)
{
    SdBusMessage call;
    // Two statements: the message is in `call` only once the first has ended.
    if (sd_bus_message_new_method_call(
            bus, out(call), logindService, logindPath, "org.freedesktop.DBus.Properties", "Get")
        < 0)
        return false;
    if (sd_bus_message_append(call.get(), "ss", managerInterface, lidProperty) < 0)
        return false;
    SdBusError error;
    SdBusMessage reply;
    if (sd_bus_call(bus, call.get(), timeoutUsec, error.get(), out(reply)) < 0)
        return false;
    // sd-bus stores a 'b' through an int pointer, so a C++ bool here would be written past its
    // end.
    int value = 0;
    // Properties.Get wraps its answer in a variant, which has to be entered before the boolean
    // inside can be read.
    if (sd_bus_message_enter_container(reply.get(), 'v', "b") < 0
        || sd_bus_message_read(reply.get(), "b", &value) < 0)
        return false;
    *closed = value != 0;
    return true;
}

bool LidState::acpiLidClosed(const std::string &folder, bool *closed)
{
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return false;
    // Kept apart so that no readable lid differs from an open one: lids reading "open" and
    // "closed" give true with *closed true, while an empty folder gives false and leaves *closed
    // untouched.
    bool known = false;
    bool anyClosed = false;
    while (const dirent *entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        // "state:      open" or "state:      closed"
        std::ifstream state(folder + '/' + entry->d_name + "/state");
        std::string label;
        std::string value;
        if (!(state >> label >> value) || label != "state:")
            continue;
        if (value == "closed")
            anyClosed = true;
        else if (value != "open")
            continue;
        known = true;
    }
    if (known)
        *closed = anyClosed;
    return known;
}

bool LidState::changeConcernsLid(sd_bus_message *message, bool *closed, bool *known)
{
    // The signal's body is read strictly in order: interface name, changed properties with their
    // values, then names of invalidated ones.
    const char *interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0
        || std::strcmp(interface, managerInterface) != 0
        || sd_bus_message_enter_container(message, 'a', "{sv}") < 0)
        return false;
    bool concerns = false;
    *known = false;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char *name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0)
            return false;
        int value = 0;
        // Whichever branch runs, the entry's value has to be consumed, since sd-bus does not leave
        // a container that still has unread content.
        if (std::strcmp(name, lidProperty) == 0
            && sd_bus_message_enter_container(message, 'v', "b") >= 0
            && sd_bus_message_read(message, "b", &value) >= 0) {
            sd_bus_message_exit_container(message);
            concerns = true;
            *known = true;
            *closed = value != 0;
        } else if (sd_bus_message_skip(message, "v") < 0) {
            return false;
        }
        sd_bus_message_exit_container(message);
    }
    sd_bus_message_exit_container(message);
    if (concerns)
        return true;
    // Changed without its value: the watcher reads it again.
    char **invalidated = nullptr;
    if (sd_bus_message_read_strv(message, &invalidated) < 0)
        return false;
    // The array and its strings are the caller's to free, so the loop runs on after a match.
    for (char **name = invalidated; name && *name; ++name) {
        if (std::strcmp(*name, lidProperty) == 0)
            concerns = true;
        std::free(*name);
    }
    std::free(invalidated);
    return concerns;
}
