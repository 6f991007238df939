/*
 * Builds one sd-bus request, sends it and blocks for the reply; the clock lets callers turn a
 * deadline into a timeout for each call, and the text function explains a failure.
 */
#include "sdbuscall.h"

#include <cstring>
#include <ctime>

uint64_t monotonicUsec()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

int callMethodv(sd_bus *bus, const char *destination, const char *path, const char *interface,
    const char *method, uint64_t timeoutUsec, SdBusMessage *reply, SdBusError *error,
    const char *types, va_list arguments)
{
    SdBusMessage request;
    int r = sd_bus_message_new_method_call(bus, out(request), destination, path, interface, method);
    // Each step runs only if the one before succeeded, so r keeps the first failure.
    if (r >= 0)
        r = sd_bus_message_appendv(request.get(), types, arguments);
    if (r >= 0)
        r = sd_bus_call(bus, request.get(), timeoutUsec, error->get(), out(*reply));
    return r;
}

std::string sdBusErrorText(const sd_bus_error &error, int r)
{
    if (sd_bus_error_is_set(&error))
        return std::string(error.name) + ": " + (error.message ? error.message : "");
    return std::strerror(r < 0 ? -r : r);
}
