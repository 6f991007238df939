#pragma once

#include <memory>

#include <systemd/sd-bus.h>

// Owners of sd-bus objects: whatever path a function leaves by, what it took
// is given back once.
struct SdBusCloser
{
    void operator()(sd_bus *bus) const { sd_bus_flush_close_unref(bus); }
};
struct SdBusMessageUnref
{
    void operator()(sd_bus_message *message) const { sd_bus_message_unref(message); }
};
struct SdBusSlotUnref
{
    void operator()(sd_bus_slot *slot) const { sd_bus_slot_unref(slot); }
};

using SdBus = std::unique_ptr<sd_bus, SdBusCloser>;
using SdBusMessage = std::unique_ptr<sd_bus_message, SdBusMessageUnref>;
using SdBusSlot = std::unique_ptr<sd_bus_slot, SdBusSlotUnref>;

// An sd_bus_error that frees what a failed call put into it.
class SdBusError
{
public:
    SdBusError() = default;
    ~SdBusError() { sd_bus_error_free(&m_error); }
    SdBusError(const SdBusError &) = delete;
    SdBusError &operator=(const SdBusError &) = delete;

    sd_bus_error *get() { return &m_error; }
    const sd_bus_error &operator*() const { return m_error; }

private:
    sd_bus_error m_error = SD_BUS_ERROR_NULL;
};

// Fills a std::unique_ptr through the out-parameter of a C function.
template <typename Pointer>
class OutPointer
{
public:
    explicit OutPointer(Pointer &owner)
        : m_owner(owner)
    { }
    ~OutPointer() { m_owner.reset(m_raw); }
    operator typename Pointer::pointer *() { return &m_raw; }

private:
    Pointer &m_owner;
    typename Pointer::pointer m_raw = nullptr;
};

template <typename Pointer>
OutPointer<Pointer> out(Pointer &owner)
{
    return OutPointer<Pointer>(owner);
}
