#pragma once

#include <cstdint>
#include <string>

#include <systemd/sd-bus.h>

// The laptop's lid as a sign-in sees it: logind's LidClosed where logind
// answers on the system bus, else the kernel's ACPI lid state where the
// kernel gives one; open when neither tells (a machine without a lid).
class LidState
{
public:
    enum class Source { Logind, Acpi, None };

    static const char acpiFolder[];
    // logind's announcements of its manager's properties. logind need not
    // announce the lid (it does not mark LidClosed as emitting changes), so
    // a watcher reads the state again from time to time as well.
    static const char logindChangesMatch[];

    // `bus` may be null: then only the ACPI state counts. A call to logind
    // takes at most timeoutUsec.
    static bool closed(sd_bus *bus, uint64_t timeoutUsec, Source *source = nullptr,
        const std::string &acpi = acpiFolder);
    // False if logind does not answer with the property.
    static bool logindLidClosed(sd_bus *bus, uint64_t timeoutUsec, bool *closed);
    // False if no lid under the folder gives a state. Any lid closed counts
    // as closed.
    static bool acpiLidClosed(const std::string &folder, bool *closed);
    // For a PropertiesChanged matched by logindChangesMatch: whether it
    // concerns the lid. `known` tells whether it carries the new value (in
    // `closed`) or only says it changed.
    static bool changeConcernsLid(sd_bus_message *message, bool *closed, bool *known);
};
