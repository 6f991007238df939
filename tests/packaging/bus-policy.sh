#!/bin/bash
# The installed bus policy on a private system-type bus, with the real daemon
# owning the name:
#  - root owns the name and every method call reaches the daemon;
#  - nobody is refused every method and Properties.Set by the bus, and may
#    not own the name, but may introspect, Get, GetAll and receive signals;
#  - the template folder made under the unit's UMask is root's alone;
#  - the group example in the policy's comment, once installed, lets that
#    group in and nobody else.
# The daemon runs in its own mount namespace with a tmpfs over /var/lib, so
# nothing of this machine is touched.
# Environment: STAGE, POLICYDIR, UNITDIR (full paths), DAEMON (the
# daemon binary of the build tree, linked with the simulated library).
set -euo pipefail

SKIP=77
name=org.tarnel.Authenticate.Fingerprint.Goodix
object=/finger

if [[ $(id -u) != 0 ]]; then
    echo "SKIP: needs root (owns the name as root, switches to nobody, mounts in a namespace)"
    exit $SKIP
fi
for tool in dbus-daemon dbus-send gdbus setpriv unshare; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing" >&2; exit 1; }
done
policy=$STAGE$POLICYDIR/$name.conf
unit=$STAGE$UNITDIR/goodix-fpd.service
for f in "$policy" "$unit" "$DAEMON"; do
    [[ -e $f ]] || { echo "FAIL: $f is missing" >&2; exit 1; }
done

tmp=$(mktemp -d)
# nobody must reach the bus socket inside.
chmod 0755 "$tmp"
pids=()
cleanup() {
    local status=$? pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if ((status != 0)); then
        for log in bus.log daemon.log monitor.log; do
            [[ -s $tmp/$log ]] && { echo "--- $log"; tail -n 40 "$tmp/$log"; } >&2
        done
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# --- the bus --------------------------------------------------------------
socket=$tmp/system_bus_socket
mkdir "$tmp/local.d"
# The tests' private bus (its default policy has the shape of the system
# bus's own), with the installed policy and a folder for local additions.
cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>$SOURCE_DIR/tests/harness/private-bus.conf</include>
  <include>$policy</include>
  <includedir>$tmp/local.d</includedir>
</busconfig>
CONF
dbus-daemon --config-file="$tmp/bus.conf" --address="unix:path=$socket" --nofork --nopidfile >"$tmp/bus.log" 2>&1 &
pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$socket
for _ in $(seq 50); do
    [[ -S $socket ]] && break
    kill -0 "${pids[0]}" 2>/dev/null || fail "the test bus exited"
    sleep 0.1
done
[[ -S $socket ]] || fail "the test bus did not come up"

as_root() { "$@"; }
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
as_daemon_user() { setpriv --reuid=daemon --regid=daemon --clear-groups "$@"; }

# send WHO INTERFACE.MEMBER ARGS...: a call to the daemon's object; sets
# $out (reply or error text) and $rc.
send() {
    local who=$1
    shift
    set +e
    out=$("$who" dbus-send --system --print-reply --reply-timeout=10000 --dest=$name $object "$@" 2>&1)
    rc=$?
    set -e
}
bus_call() {
    local who=$1
    shift
    set +e
    out=$("$who" dbus-send --system --print-reply --reply-timeout=10000 \
        --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@" 2>&1)
    rc=$?
    set -e
}

# The bus's own refusal: AccessDenied naming the rejected message.
expect_refused() {
    local what=$1 member=$2
    ((rc != 0)) || fail "$what was let through: $out"
    [[ $out == *org.freedesktop.DBus.Error.AccessDenied* && $out == *"Rejected send message"* \
        && $out == *"member=\"$member\""* ]] || fail "$what: not the bus's refusal: $out"
}
# The call reached the daemon: a reply, or an error the daemon itself sent.
expect_reached() {
    local what=$1
    if ((rc != 0)); then
        [[ $out != *"Rejected send message"* ]] || fail "$what was refused by the bus: $out"
        [[ $out == *org.freedesktop.DBus.Error.AccessDenied* ]] \
            || fail "$what did not reach the daemon: $out"
    fi
    return 0
}

# --- the daemon -----------------------------------------------------------
# The service's state folder and umask are taken from the installed unit.
umask_value=$(sed -n 's/^UMask=//p' "$unit")
state_mode=$(sed -n 's/^StateDirectoryMode=//p' "$unit")
[[ -n $umask_value && -n $state_mode ]] || fail "$unit lacks UMask= or StateDirectoryMode="
mkdir -m "$state_mode" "$tmp/state"
mkdir "$tmp/sim"
# Scripted sensor reports: one completed enrollment, one failed match.
printf '%s\n' "report enroll 1 100" "report identify 1 0" >"$tmp/sim/script"
chmod 0700 "$tmp/sim"
# Run from the daemon's own folder: a build tree may name the library relative
# to it.
# shellcheck disable=SC2016
GOODIX_SIM_DIR=$tmp/sim unshare -m --propagation private sh -c '
    mount -t tmpfs -o mode=0755 tmpfs /var/lib &&
    mkdir /var/lib/goodix &&
    mount --bind "$1" /var/lib/goodix &&
    umask "$2" &&
    cd "$(dirname "$3")" &&
    exec "$3"' sh "$tmp/state" "$umask_value" "$DAEMON" >"$tmp/daemon.log" 2>&1 &
daemon_pid=$!
pids+=("$daemon_pid")

owner=
for _ in $(seq 100); do
    kill -0 $daemon_pid 2>/dev/null || fail "the daemon exited"
    bus_call as_root org.freedesktop.DBus.GetNameOwner string:$name
    if ((rc == 0)); then
        owner=$(sed -n 's/^ *string "\(.*\)"$/\1/p' <<<"$out")
        break
    fi
    sleep 0.1
done
[[ -n $owner ]] || fail "the daemon did not take $name: $out"
bus_call as_root org.freedesktop.DBus.GetConnectionUnixUser string:"$owner"
grep -qx ' *uint32 0' <<<"$out" || fail "$name is not owned by root: $out"
bus_call as_root org.freedesktop.DBus.GetConnectionUnixProcessID string:"$owner"
grep -qx " *uint32 $daemon_pid" <<<"$out" || fail "$name is not owned by the daemon ($daemon_pid): $out"
echo "ok: root's daemon owns $name"

# Signals, as nobody sees them.
as_nobody gdbus monitor --system --dest $name --object-path $object >"$tmp/monitor.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    grep -q "is owned by" "$tmp/monitor.log" && break
    sleep 0.1
done
grep -q "is owned by" "$tmp/monitor.log" || fail "nobody's signal monitor did not start"
wait_signal() {
    local signal=$1
    for _ in $(seq 100); do
        grep -q "$name.$signal" "$tmp/monitor.log" && return 0
        sleep 0.1
    done
    fail "nobody did not receive $signal"
}

# --- nobody ---------------------------------------------------------------
methods=(
    "Claim string:pkgtest boolean:true"
    "Enroll string:pkgtest string:thumb"
    "StopEnroll"
    "Verify string:thumb"
    "StopVerify"
    "DeleteFinger string:pkgtest string:thumb"
    "DeleteAllFingers string:pkgtest"
    "ListFingers string:pkgtest"
    "RenameFinger string:pkgtest string:thumb string:index"
)
for m in "${methods[@]}"; do
    read -r member args <<<"$m"
    # shellcheck disable=SC2086
    send as_nobody $name.$member $args
    expect_refused "nobody's $member" "$member"
done
send as_nobody org.freedesktop.DBus.Properties.Set string:$name string:Name variant:string:x
expect_refused "nobody's Properties.Set" Set
echo "ok: nobody is refused every method and Set"

send as_nobody org.freedesktop.DBus.Introspectable.Introspect
((rc == 0)) || fail "nobody cannot introspect: $out"
[[ $out == *"<interface name=\"$name\">"* ]] || fail "introspection lacks $name: $out"

send as_root org.freedesktop.DBus.Properties.GetAll string:$name
((rc == 0)) || fail "root cannot GetAll: $out"
# The reply's body, without its header line (time, serials, destination).
root_all=$(tail -n +2 <<<"$out")
send as_nobody org.freedesktop.DBus.Properties.GetAll string:$name
((rc == 0)) || fail "nobody cannot GetAll: $out"
[[ $(tail -n +2 <<<"$out") == "$root_all" ]] || fail "nobody's GetAll differs from root's: $out"
for p in Name State Type Capability; do
    [[ $out == *"string \"$p\""* ]] || fail "GetAll lacks $p: $out"
done
send as_nobody org.freedesktop.DBus.Properties.Get string:$name string:State
((rc == 0)) || fail "nobody cannot Get State: $out"
[[ $out == *"int32 1"* ]] || fail "State is not 1 (free) after nobody's refused Claim: $out"
echo "ok: nobody may introspect, Get and GetAll"

bus_call as_nobody org.freedesktop.DBus.RequestName string:$name uint32:4
((rc != 0)) || fail "nobody may own $name: $out"
[[ $out == *org.freedesktop.DBus.Error.AccessDenied* && $out == *"not allowed to own"* ]] \
    || fail "nobody's RequestName: not the policy's refusal: $out"
# Root may: with the daemon in place the answer is "exists" (3), not a refusal.
bus_call as_root org.freedesktop.DBus.RequestName string:$name uint32:4
[[ $rc == 0 && $out == *"uint32 3"* ]] || fail "root's RequestName was not let through: $out"
echo "ok: nobody may not own $name"

[[ -z $(ls -A "$tmp/state") ]] || fail "refused calls changed the template folder: $(ls -A "$tmp/state")"

# --- root -----------------------------------------------------------------
send as_root $name.Claim string:pkgtest boolean:false
[[ $rc != 0 && $out == *"device is claimed."* ]] \
    || fail "root's release of an unclaimed device did not get the daemon's refusal: $out"
send as_root $name.Claim string:pkgtest boolean:true
expect_reached "root's Claim"
send as_nobody org.freedesktop.DBus.Properties.Get string:$name string:State
[[ $out == *"int32 2"* ]] || fail "State is not 2 (claimed) after root's Claim: $out"

send as_root $name.Enroll string:pkgtest string:thumb
expect_reached "root's Enroll"
wait_signal EnrollStatus
send as_root $name.StopEnroll
expect_reached "root's StopEnroll"
send as_root $name.ListFingers string:pkgtest
[[ $rc == 0 && $out == *'string "thumb"'* ]] || fail "root's ListFingers lacks the enrolled finger: $out"

# Templates are biometric data: the id folder the daemon made under the
# unit's umask, and all in it, is root's alone.
[[ -d $tmp/state/pkgtest ]] || fail "the enrollment made no id folder"
mode=$(stat -c %a "$tmp/state/pkgtest")
[[ $mode == 700 ]] || fail "the id folder has mode $mode under UMask=$umask_value, expected 700"
leaks=$(find "$tmp/state" -mindepth 1 -perm /077)
[[ -z $leaks ]] || fail "template entries readable by others: $leaks"
echo "ok: the id folder made under UMask=$umask_value is 700"

send as_root $name.Verify string:thumb
expect_reached "root's Verify"
wait_signal VerifyStatus
send as_root $name.StopVerify
expect_reached "root's StopVerify"
send as_root $name.RenameFinger string:pkgtest string:thumb string:index
expect_reached "root's RenameFinger"
send as_root $name.DeleteFinger string:pkgtest string:index
expect_reached "root's DeleteFinger"
send as_root $name.DeleteAllFingers string:pkgtest
expect_reached "root's DeleteAllFingers"
send as_root $name.Claim string:pkgtest boolean:false
expect_reached "root's release"
send as_root org.freedesktop.DBus.Properties.Set string:$name string:Name variant:string:x
[[ $out != *"Rejected send message"* ]] || fail "root's Properties.Set was refused by the bus: $out"
kill -0 $daemon_pid 2>/dev/null || fail "the daemon died during root's calls"
echo "ok: root reaches every method; nobody received EnrollStatus and VerifyStatus"

# --- the group example ----------------------------------------------------
# The commented example, installed as the administrator would with the
# group nogroup, lets nobody (whose group it is) in; the daemon user, not in
# it, stays refused.
sed -n '/^ \+<busconfig>/,/^ \+<\/busconfig>/p' "$policy" | sed 's/group="[^"]*"/group="nogroup"/' \
    >"$tmp/local.d/group.conf"
grep -q '<policy group="nogroup">' "$tmp/local.d/group.conf" || fail "the policy has no group example"
bus_call as_root org.freedesktop.DBus.ReloadConfig
((rc == 0)) || fail "the bus did not reload its configuration: $out"
send as_nobody $name.ListFingers string:pkgtest
((rc == 0)) || fail "nogroup is still refused with the group example installed: $out"
send as_daemon_user $name.ListFingers string:pkgtest
expect_refused "the daemon user's ListFingers (not in the group)" ListFingers
send as_nobody org.freedesktop.DBus.Properties.Set string:$name string:Name variant:string:x
expect_refused "nogroup's Properties.Set" Set
echo "ok: the group example lets its group call the methods, no one else"

echo "bus policy: all checks passed"
