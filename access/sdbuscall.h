#pragma once

#include "sdbusresource.h"

#include <cstdarg>
#include <cstdint>
#include <string>

// What the module's and the bridge's sd-bus callers share: the clock of
// their deadlines, one bounded method call, and an error in words.

// CLOCK_MONOTONIC in microseconds.
uint64_t monotonicUsec();

// A method call with arguments of sd-bus's `types`, its reply awaited for
// at most `timeoutUsec`. A negative errno, with the bus's error in `error`
// where it sent one.
int callMethodv(sd_bus *bus, const char *destination, const char *path, const char *interface,
    const char *method, uint64_t timeoutUsec, SdBusMessage *reply, SdBusError *error,
    const char *types, va_list arguments);

// The bus's error name and message where it gave one, else the errno's text.
std::string sdBusErrorText(const sd_bus_error &error, int r);
