#!/bin/bash
# The built packages installed with apt into a fresh copy of a pristine
# Debian 12 root (debian-root.sh), then upgraded, removed and purged as
# deb-scenario.sh says. INIT=none: a chroot in a PID and mount namespace of
# its own, no init system, the stock system bus started by its init script.
# INIT=systemd: the root booted with systemd-nspawn, the scenario run as a
# unit that powers the container off when done. Either way no process
# outlives the test and nothing of this machine is touched.
# Environment: SOURCE_DIR, DEB_DIR, DEB_NEXT_DIR, INIT (none|systemd),
# GOODIX_TEST_CACHE (default /var/cache/goodix-fpd-test).
set -euo pipefail

SKIP=77
cache=${GOODIX_TEST_CACHE:-/var/cache/goodix-fpd-test}

if [[ $(id -u) != 0 ]]; then
    echo "SKIP: needs root (chroot, namespaces)"
    exit $SKIP
fi
tools=(unshare chroot tar)
[[ $INIT == systemd ]] && tools+=(systemd-nspawn timeout)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup)" >&2; exit 1; }
done
case $INIT in
none) base=$cache/bookworm-minbase.tar ;;
systemd) base=$cache/bookworm-systemd.tar ;;
*) echo "FAIL: INIT is none or systemd, not '$INIT'" >&2; exit 1 ;;
esac
[[ -f $base ]] || { echo "FAIL: no root $base (packaging.debian-root makes it)" >&2; exit 1; }
for package in goodix-fpd goodix-fpd-simulator libpam-goodix goodix-fprint-bridge; do
    for dir in "$DEB_DIR" "$DEB_NEXT_DIR"; do
        deb=$(echo "$dir/${package}_"*.deb)
        [[ -f $deb ]] || { echo "FAIL: no package $deb" >&2; exit 1; }
    done
done

work=$(mktemp -d /var/tmp/goodix-deb-install.XXXXXX)
cgroups=()
cleanup() {
    local dir
    for dir in "${cgroups[@]}"; do
        [[ -d $dir ]] && find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
mkdir "$root"
tar -C "$root" -xf "$base"
chmod 0755 "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir "$root/debs" "$root/debs-next"
cp "$DEB_DIR"/{goodix-fpd,goodix-fpd-simulator,libpam-goodix,goodix-fprint-bridge}_*.deb "$root/debs/"
cp "$DEB_NEXT_DIR"/{goodix-fpd,goodix-fpd-simulator,libpam-goodix}_*.deb "$root/debs-next/"
install -m 0755 "$SOURCE_DIR/tests/packaging/deb-scenario.sh" "$root/scenario.sh"
install -m 0644 "$SOURCE_DIR/tests/packaging/deb-terminal.sh" "$root/terminal.sh"
install -m 0755 "$SOURCE_DIR/debian/tests/smoke" "$root/smoke"

set +e
if [[ $INIT == none ]]; then
    unshare --pid --fork --mount --propagation private bash -c '
        set -e
        root=$1
        cache=$2
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=0755 tmpfs "$root/run"
        mount --bind "$cache/archives" "$root/var/cache/apt/archives"
        chroot "$root" /scenario.sh' sh "$root" "$cache"
    rc=$?
else
    cat >"$root/etc/systemd/system/package-scenario.service" <<'UNIT'
[Unit]
Description=package installation scenario
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/bin/sh -c '/scenario.sh >/scenario.log 2>&1; echo $? >/scenario.rc'
ExecStopPost=/bin/systemctl --no-block poweroff
UNIT
    ln -s /etc/systemd/system/package-scenario.service \
        "$root/etc/systemd/system/multi-user.target.wants/package-scenario.service"
    # systemd-nspawn makes the container's control groups below its own:
    # in a group of the test's own, removed at the end, as are the folders
    # it keeps in /run (a private one here).
    group=goodix-deb-install.$$
    while IFS=: read -r _ controllers path; do
        case $controllers in
        "") mount=$(awk '$3 == "cgroup2" {print $2; exit}' /proc/mounts) ;;
        name=systemd) mount=$(awk '$3 == "cgroup" && $4 ~ /name=systemd/ {print $2; exit}' /proc/mounts) ;;
        *) continue ;;
        esac
        [[ -n $mount && -d $mount$path ]] || continue
        mkdir "$mount$path/$group"
        cgroups+=("$mount$path/$group")
    done </proc/self/cgroup
    unshare --mount --propagation private bash -c '
        set -e
        root=$1
        cache=$2
        shift 2
        for group in "$@"; do echo $$ >"$group/cgroup.procs"; done
        mount -t tmpfs -o mode=0755 tmpfs /run
        exec timeout 900 systemd-nspawn --quiet --directory="$root" --boot --register=no --keep-unit \
            --console=pipe --bind="$cache/archives:/var/cache/apt/archives" </dev/null' \
        sh "$root" "$cache" "${cgroups[@]}" >"$work/nspawn.log" 2>&1
    nspawn=$?
    cat "$root/scenario.log" 2>/dev/null
    rc=$(cat "$root/scenario.rc" 2>/dev/null || echo "none")
    if [[ $rc == none ]]; then
        echo "FAIL: the scenario did not finish (systemd-nspawn exit $nspawn):" >&2
        tail -n 30 "$work/nspawn.log" >&2
        rc=1
    fi
fi
set -e
((rc == 0)) || { echo "--- apt log" >&2; tail -n 40 "$root/apt.log" >&2 2>/dev/null || true; exit 1; }
echo "package installation in a Debian 12 root (init: $INIT): all checks passed"
