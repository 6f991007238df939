#!/bin/bash
# The installed bus policy on a private system-type bus, with the real daemon
# owning the name:
#  - root owns the name, every method call reaches the daemon and root
#    receives its signals;
#  - nobody is refused by the bus whatever it sends the service (every
#    method, Introspect, Get, GetAll, Set, Peer) and may not own the name;
#  - nobody sees none of the service's signals while root's calls make them,
#    neither through a match rule on the service's signals nor by
#    eavesdropping (dbus-monitor, which falls back to eavesdrop match rules);
#  - a flood of calls from nobody that expect no reply is refused by the
#    bus: the daemon's memory stays flat and root's call is answered;
#  - the template folder made under the unit's UMask is root's alone;
#  - the group example in the policy's comment, once installed, lets that
#    group call the methods and receive the signals, and nobody else;
#  - goodix-fp run by nobody says plainly that only root may use the service.
# The daemon runs in its own mount namespace with a tmpfs over /var/lib, so
# nothing of this machine is touched.
# Environment: STAGE, POLICYDIR, UNITDIR (full paths), DAEMON (the
# daemon binary of the build tree, linked with the simulated library), FLOOD
# (no-reply-flood of the build tree), CLIENT (goodix-fp of the build tree).
set -euo pipefail

SKIP=77
name=org.tarnel.Authenticate.Fingerprint.Goodix
object=/finger

if [[ $(id -u) != 0 ]]; then
    echo "SKIP: needs root (owns the name as root, switches to nobody, mounts in a namespace)"
    exit $SKIP
fi
for tool in dbus-daemon dbus-send dbus-monitor gdbus setpriv unshare; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing" >&2; exit 1; }
done
policy=$STAGE$POLICYDIR/$name.conf
unit=$STAGE$UNITDIR/goodix-fpd.service
for f in "$policy" "$unit" "$DAEMON" "$FLOOD" "$CLIENT"; do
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
        for log in bus.log daemon.log root-monitor.log nobody-monitor.log nobody-eavesdrop.log \
            group-monitor.log; do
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
# Scripted sensor reports: one completed enrollment, a failed match for
# root's identification and one for the group example's.
printf '%s\n' "report enroll 1 100" "report identify 1 0" "report identify 1 0" \
    >"$tmp/sim/script"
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

# Signals: root's monitor shows that they are sent; nobody's, through a
# match rule on the service's signals and by eavesdropping, must see none.
# start_monitor WHO LOG READY COMMAND...: in the background, until READY is
# in its log.
start_monitor() {
    local who=$1 log=$2 ready=$3
    shift 3
    "$who" "$@" >"$tmp/$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do
        grep -q "$ready" "$tmp/$log" && return 0
        sleep 0.1
    done
    fail "$log: the monitor did not start"
}
start_monitor as_root root-monitor.log "is owned by" gdbus monitor --system --dest $name --object-path $object
start_monitor as_nobody nobody-monitor.log "is owned by" gdbus monitor --system --dest $name --object-path $object
# BecomeMonitor is root's: dbus-monitor falls back to eavesdrop match rules.
start_monitor as_nobody nobody-eavesdrop.log "member=NameAcquired" dbus-monitor --system
grep -q "eavesdropping" "$tmp/nobody-eavesdrop.log" \
    || fail "nobody's dbus-monitor does not eavesdrop: $(cat "$tmp/nobody-eavesdrop.log")"
# wait_signal LOG SIGNAL: until the monitor's log shows SIGNAL.
wait_signal() {
    local log=$1 signal=$2
    for _ in $(seq 100); do
        grep -q "$name.$signal" "$tmp/$log" && return 0
        sleep 0.1
    done
    fail "$log: $signal did not arrive"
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
others=(
    "org.freedesktop.DBus.Properties.Set string:$name string:Name variant:string:x"
    "org.freedesktop.DBus.Properties.Get string:$name string:State"
    "org.freedesktop.DBus.Properties.GetAll string:$name"
    "org.freedesktop.DBus.Introspectable.Introspect"
    "org.freedesktop.DBus.Peer.Ping"
)
for m in "${others[@]}"; do
    read -r member args <<<"$m"
    # shellcheck disable=SC2086
    send as_nobody $member $args
    expect_refused "nobody's $member" "${member##*.}"
done
echo "ok: nobody is refused every method, Introspect, Get, GetAll, Set and Ping"

# The client run by nobody says in one line that only root may, and how.
expected="goodix-fp: only root may use the fingerprint service; to enroll a finger for you: sudo goodix-fp enroll --id nobody FINGER"
for command in status list "enroll thumb" verify; do
    # shellcheck disable=SC2086
    set +e
    out=$(as_nobody "$CLIENT" $command 2>&1)
    rc=$?
    set -e
    [[ $rc == 1 && $out == "$expected" ]] \
        || fail "nobody's goodix-fp $command (exit $rc): $out"
done
echo "ok: nobody's goodix-fp says: $expected"

send as_root org.freedesktop.DBus.Introspectable.Introspect
[[ $rc == 0 && $out == *"<interface name=\"$name\">"* ]] || fail "root cannot introspect: $out"
send as_root org.freedesktop.DBus.Properties.GetAll string:$name
((rc == 0)) || fail "root cannot GetAll: $out"
for p in Name State Type Capability; do
    [[ $out == *"string \"$p\""* ]] || fail "GetAll lacks $p: $out"
done
send as_root org.freedesktop.DBus.Properties.Get string:$name string:State
[[ $out == *"int32 1"* ]] || fail "State is not 1 (free) after nobody's refused Claim: $out"
echo "ok: root may introspect, Get and GetAll"

# Calls that expect no reply get no error back: only the daemon's memory
# would show what the bus let through.
vmrss() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$daemon_pid/status"; }
send as_root $name.ListFingers string:pkgtest
rss_before=$(vmrss)
out=$(as_nobody "$FLOOD" 20000 2>&1) || fail "nobody's flood did not get through to the bus: $out"
[[ $out == "sent 20000" ]] || fail "nobody's flood: $out"
send as_root $name.ListFingers string:pkgtest
[[ $rc == 0 && $out == *"array ["* ]] || fail "root's call after nobody's flood was not answered: $out"
rss_after=$(vmrss)
# What one more reply and the allocator's rounding may add.
margin=1024
((rss_after - rss_before <= margin)) \
    || fail "the daemon's VmRSS grew from $rss_before KiB to $rss_after KiB under nobody's flood"
echo "ok: 20000 calls from nobody expecting no reply: VmRSS $rss_before KiB, then $rss_after KiB; root answered"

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
send as_root org.freedesktop.DBus.Properties.Get string:$name string:State
[[ $out == *"int32 2"* ]] || fail "State is not 2 (claimed) after root's Claim: $out"

send as_root $name.Enroll string:pkgtest string:thumb
expect_reached "root's Enroll"
wait_signal root-monitor.log EnrollStatus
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
wait_signal root-monitor.log VerifyStatus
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
echo "ok: root reaches every method and receives EnrollStatus and VerifyStatus"
# Broadcast to all receivers at once: what nobody would get had come with
# root's. The round trip above leaves nothing on its way.
for log in nobody-monitor.log nobody-eavesdrop.log; do
    ! grep -q "$name\.\(EnrollStatus\|VerifyStatus\)\|member=\(EnrollStatus\|VerifyStatus\)" "$tmp/$log" \
        || fail "nobody received the service's signals ($log): $(grep -m2 Status "$tmp/$log")"
done
echo "ok: nobody received no EnrollStatus or VerifyStatus, by match rule or eavesdropping"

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
start_monitor as_nobody group-monitor.log "is owned by" gdbus monitor --system --dest $name --object-path $object
start_monitor as_daemon_user daemon-monitor.log "is owned by" gdbus monitor --system --dest $name --object-path $object
send as_nobody $name.Verify string:thumb
expect_reached "nogroup's Verify"
wait_signal group-monitor.log VerifyStatus
send as_root $name.StopVerify
! grep -q "$name.VerifyStatus" "$tmp/daemon-monitor.log" \
    || fail "the daemon user (not in the group) received VerifyStatus"
echo "ok: the group example lets its group call the methods and receive the signals, no one else"

echo "bus policy: all checks passed"
