#!/bin/bash
# systemd-analyze verify on the installed unit, offline: the staged tree plus
# this machine's own units (for dbus.socket and the targets) form the root,
# so the check needs no running systemd and sees the staged daemon binary.
# verify exits 0 on many errors it only warns about ("ignoring"), so any
# output at all is a failure. Run on an install with the configured prefix
# and on one with --prefix /usr: the unit must name the daemon installed.
# Environment: STAGE, UNITDIR, LIBEXECDIR (full paths).
set -euo pipefail

name=org.tarnel.Authenticate.Fingerprint.Goodix
unit=$UNITDIR/goodix-fpd.service

command -v systemd-analyze >/dev/null || { echo "FAIL: systemd-analyze is missing (package systemd)" >&2; exit 1; }
[[ -f $STAGE$unit ]] || { echo "FAIL: $unit is not in the stage $STAGE" >&2; exit 1; }
SYSTEM_UNITDIR=
for d in /usr/lib/systemd/system /lib/systemd/system; do
    if [[ -f $d/dbus.socket ]]; then
        SYSTEM_UNITDIR=$d
        break
    fi
done
[[ -n $SYSTEM_UNITDIR ]] || { echo "FAIL: this machine has no dbus.socket unit (package dbus)" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cp -a "$STAGE/." "$root/"
mkdir -p "$root$SYSTEM_UNITDIR"
# The machine's units first, then the staged ones again so they win.
cp -a "$SYSTEM_UNITDIR/." "$root$SYSTEM_UNITDIR/"
cp -a "$STAGE/." "$root/"

set +e
out=$(systemd-analyze verify --man=no --generators=no --root="$root" goodix-fpd.service 2>&1)
rc=$?
set -e
if ((rc != 0)) || [[ -n $out ]]; then
    echo "FAIL: systemd-analyze verify of $unit (exit $rc):" >&2
    echo "$out" >&2
    exit 1
fi

failures=0
exec_start=$(sed -n 's/^ExecStart=//p' "$STAGE$unit")
if [[ $exec_start != "$LIBEXECDIR/goodix-fpd" || ! -x $STAGE$exec_start ]]; then
    echo "FAIL: ExecStart=$exec_start is not the installed daemon $LIBEXECDIR/goodix-fpd" >&2
    failures=$((failures + 1))
fi
# The settings the service depends on are there as written.
for line in "Type=dbus" "BusName=$name" "StateDirectory=goodix" "StateDirectoryMode=0700" \
    "UMask=0077" "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" \
    "NoNewPrivileges=yes" "DevicePolicy=closed" "SystemCallFilter=@system-service" \
    "ProtectProc=invisible" "PrivateMounts=yes" "IPAddressDeny=any" \
    "MemoryHigh=64M" "MemoryMax=128M" "Alias=dbus-$name.service"; do
    grep -qxF "$line" "$STAGE$unit" || { echo "FAIL: $unit lacks '$line'" >&2; failures=$((failures + 1)); }
done
# A closed library may map writable code: the unit must not forbid it.
if grep -q '^MemoryDenyWriteExecute=' "$STAGE$unit"; then
    echo "FAIL: $unit sets MemoryDenyWriteExecute=" >&2
    failures=$((failures + 1))
fi
((failures == 0)) || exit 1
echo "systemd-analyze verify accepts $unit"
