/* The bus's own limit: a minimal service written directly on sd-bus, with a
 * method and a signal of the same shapes as the fingerprint service's
 * ListFingers (s -> as) and EnrollStatus (sis), under names as long as the
 * service's, so that the messages are of the same size.
 *
 *   bench-sdbus-service BUS-NAME
 *
 * Burst(u first, u count) answers at once, then emits count signals from a
 * tight loop; signal i carries the CLOCK_MONOTONIC nanoseconds at which it was
 * made (as text, in the id), first + i as the code, and a status text of the
 * service's shape.
 */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <time.h>

#define OBJECT_PATH "/finger"
#define INTERFACE "org.tarnel.Authenticate.Fingerprint.Simple"

static int64_t monotonic_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static int list_fingers(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    const char *id;
    int r;

    (void)userdata;
    (void)error;
    r = sd_bus_message_read(m, "s", &id);
    if (r < 0)
        return r;
    return sd_bus_reply_method_return(m, "as", 0);
}

static int burst(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    sd_bus *bus = sd_bus_message_get_bus(m);
    uint32_t first;
    uint32_t count;
    uint32_t i;
    int r;

    (void)userdata;
    (void)error;
    r = sd_bus_message_read(m, "uu", &first, &count);
    if (r < 0)
        return r;
    r = sd_bus_reply_method_return(m, "");
    if (r < 0)
        return r;
    for (i = 0; i < count; ++i) {
        char stamp[24];
        char text[64];

        snprintf(stamp, sizeof stamp, "%" PRId64, monotonic_ns());
        snprintf(text, sizeof text, "{\n    \"progress\": %" PRIu32 ",\n    \"subcode\": 0\n}\n",
            (first + i) & 0xff);
        r = sd_bus_emit_signal(
            bus, OBJECT_PATH, INTERFACE, "EnrollStatus", "sis", stamp, (int32_t)(first + i), text);
        if (r < 0)
            return r;
    }
    return 1;
}

/* Unprivileged: otherwise sd-bus asks the bus for each caller's credentials. */
static const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ListFingers", "s", "as", list_fingers, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Burst", "uu", "", burst, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("EnrollStatus", "sis", 0),
    SD_BUS_VTABLE_END,
};

int main(int argc, char *argv[])
{
    sd_bus *bus = NULL;
    int r;

    if (argc != 2) {
        fprintf(stderr, "usage: bench-sdbus-service BUS-NAME\n");
        return 2;
    }
    r = sd_bus_open_system(&bus);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, NULL, OBJECT_PATH, INTERFACE, vtable, NULL);
    if (r >= 0)
        r = sd_bus_request_name(bus, argv[1], 0);
    while (r >= 0) {
        r = sd_bus_process(bus, NULL);
        if (r == 0)
            r = sd_bus_wait(bus, UINT64_MAX);
    }
    fprintf(stderr, "bench-sdbus-service: %s\n", strerror(-r));
    sd_bus_unref(bus);
    return 1;
}
