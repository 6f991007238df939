#!/bin/bash
# The bridge's installed bus policy on a private system-type bus, with a
# stand-in owning its name as root (the bridge itself is tested on an open
# bus):
#  - root owns the name; nobody may not;
#  - nobody's calls reach it on each of the bridge's interfaces (Manager,
#    Device, Introspectable, Properties, Peer), and on no other;
#  - a call carrying a file descriptor is refused by the bus: the bridge
#    takes none, and each would stay open in it until the call is read.
# Environment: STAGE, POLICYDIR (full paths), SOURCE_DIR.
set -euo pipefail

SKIP=77
name=net.reactivated.Fprint

if [[ $(id -u) != 0 ]]; then
    echo "SKIP: needs root (owns the name as root, switches to nobody)"
    exit $SKIP
fi
policy=$STAGE$POLICYDIR/$name.conf
[[ -e $policy ]] || { echo "FAIL: $policy is missing" >&2; exit 1; }
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || { echo "FAIL: python3-dbus or python3-gi is missing" >&2; exit 1; }

tmp=$(mktemp -d)
chmod 0755 "$tmp"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>$SOURCE_DIR/tests/harness/private-bus.conf</include>
  <include>$policy</include>
</busconfig>
CONF
socket=$tmp/system_bus_socket
dbus-daemon --config-file="$tmp/bus.conf" --address="unix:path=$socket" --nofork --nopidfile >"$tmp/bus.log" 2>&1 &
pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$socket
for _ in $(seq 50); do
    [[ -S $socket ]] && break
    sleep 0.1
done
[[ -S $socket ]] || fail "the test bus did not come up"

# The stand-in: one method on each interface the policy opens, and one on
# an interface it does not.
cat >"$tmp/standin.py" <<'PY'
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
name = dbus.service.BusName('net.reactivated.Fprint', bus)
class Standin(dbus.service.Object):
    @dbus.service.method('net.reactivated.Fprint.Manager', out_signature='s')
    def GetDefaultDevice(self): return 'manager'
    @dbus.service.method('net.reactivated.Fprint.Device', in_signature='s', out_signature='s')
    def Claim(self, user): return 'device'
    @dbus.service.method('net.reactivated.Fprint.Device', in_signature='h', out_signature='s')
    def TakeDescriptor(self, fd): return 'descriptor'
    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v')
    def Get(self, interface, prop): return 'properties'
    @dbus.service.method('org.example.Other', out_signature='s')
    def Other(self): return 'other'
Standin(bus, '/net/reactivated/Fprint/Device/0')
print('ready', flush=True)
GLib.MainLoop().run()
PY
/usr/bin/python3 "$tmp/standin.py" >"$tmp/standin.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    grep -q ready "$tmp/standin.log" && break
    sleep 0.1
done
grep -q ready "$tmp/standin.log" || fail "root's stand-in could not own $name: $(cat "$tmp/standin.log")"
echo "ok: root owns $name"

cat >"$tmp/caller.py" <<'PY'
import dbus, os, sys
bus = dbus.SystemBus()
calls = {
    'own': lambda: bus.request_name('net.reactivated.Fprint', dbus.bus.NAME_FLAG_DO_NOT_QUEUE),
}
device = bus.get_object('net.reactivated.Fprint', '/net/reactivated/Fprint/Device/0',
                        introspect=False)
calls['Manager'] = lambda: device.GetDefaultDevice(dbus_interface='net.reactivated.Fprint.Manager')
calls['Device'] = lambda: device.Claim('', dbus_interface='net.reactivated.Fprint.Device')
calls['Introspectable'] = lambda: len(device.Introspect(
    dbus_interface='org.freedesktop.DBus.Introspectable')) > 0
calls['Properties'] = lambda: device.Get('net.reactivated.Fprint.Device', 'name',
                                         dbus_interface='org.freedesktop.DBus.Properties')
calls['Peer'] = lambda: device.Ping(dbus_interface='org.freedesktop.DBus.Peer') or 'pong'
calls['Other'] = lambda: device.Other(dbus_interface='org.example.Other')
calls['descriptor'] = lambda: device.TakeDescriptor(
    dbus.types.UnixFd(os.open('/dev/null', os.O_RDONLY)),
    dbus_interface='net.reactivated.Fprint.Device')
try:
    print(calls[sys.argv[1]]())
except dbus.DBusException as error:
    print(error.get_dbus_name(), error.get_dbus_message())
PY
chmod 0644 "$tmp/caller.py"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

out=$(as_nobody /usr/bin/python3 "$tmp/caller.py" own)
[[ $out == *org.freedesktop.DBus.Error.AccessDenied*"not allowed to own"* ]] \
    || fail "nobody may own $name: $out"
echo "ok: nobody may not own $name"

for way in Manager:manager Device:device Introspectable:True Properties:properties Peer:pong; do
    out=$(as_nobody /usr/bin/python3 "$tmp/caller.py" "${way%%:*}")
    [[ $out == "${way#*:}" ]] || fail "nobody's call on ${way%%:*} did not reach the bridge: $out"
done
echo "ok: nobody reaches the Manager, Device, Introspectable, Properties and Peer interfaces"

out=$(as_nobody /usr/bin/python3 "$tmp/caller.py" Other)
[[ $out == *AccessDenied*"Rejected send message"* ]] || fail "nobody's call on another interface: $out"
out=$(as_nobody /usr/bin/python3 "$tmp/caller.py" descriptor)
[[ $out == *AccessDenied*"Rejected send message"* ]] \
    || fail "nobody's call with a file descriptor was let through: $out"
echo "ok: nobody's calls on other interfaces, and calls carrying a file descriptor, are refused"
echo "bridge bus policy: all checks passed"
