#!/bin/bash
# The pristine Debian 12 roots of the installation tests, made once per
# machine and kept as tar files in the cache, with apt's downloads beside
# them: bookworm-minbase.tar (debootstrap --variant=minbase bookworm) and
# bookworm-systemd.tar (the same with systemd and the system bus, to be
# booted).
# Environment: GOODIX_TEST_CACHE (default /var/cache/goodix-fpd-test),
# GOODIX_DEBIAN_MIRROR (default deb.debian.org).
set -euo pipefail

SKIP=77
cache=${GOODIX_TEST_CACHE:-/var/cache/goodix-fpd-test}
mirror=${GOODIX_DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [[ $(id -u) != 0 ]]; then
    echo "SKIP: needs root (debootstrap, chroot)"
    exit $SKIP
fi
for tool in debootstrap chroot tar flock unshare; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing" >&2; exit 1; }
done

mkdir -p "$cache/archives/partial"
base=$cache/bookworm-minbase.tar
exec 9>"$cache/lock"
flock 9
if [[ ! -f $base ]]; then
    echo "making the Debian 12 root (debootstrap --variant=minbase bookworm) into $cache"
    fresh=$(mktemp -d "$cache/root.XXXXXX")
    # The root's / as Debian has it, not mktemp's 0700: the bus, running as
    # messagebus, reads its folders through it.
    chmod 0755 "$fresh"
    if ! debootstrap --variant=minbase bookworm "$fresh" "$mirror" >"$cache/debootstrap.log" 2>&1; then
        tail -n 30 "$cache/debootstrap.log" >&2
        rm -rf "$fresh"
        echo "FAIL: debootstrap failed" >&2
        exit 1
    fi
    cp /etc/resolv.conf "$fresh/etc/resolv.conf"
    chroot "$fresh" apt-get update -qq
    chroot "$fresh" apt-get clean
    tar -C "$fresh" -cf "$base.new" .
    mv "$base.new" "$base"
    rm -rf "$fresh"
fi
with_systemd=$cache/bookworm-systemd.tar
if [[ ! -f $with_systemd ]]; then
    echo "adding systemd and dbus to a copy of the Debian 12 root"
    fresh=$(mktemp -d "$cache/root.XXXXXX")
    chmod 0755 "$fresh"
    tar -C "$fresh" -xf "$base"
    if ! unshare --mount --propagation private sh -c '
            mount --bind "$2/archives" "$1/var/cache/apt/archives"
            install="apt-get install -y -q --no-install-recommends systemd dbus"
            chroot "$1" $install || { chroot "$1" apt-get update -qq && chroot "$1" $install; }' \
            sh "$fresh" "$cache" >"$cache/systemd.log" 2>&1; then
        tail -n 30 "$cache/systemd.log" >&2
        rm -rf "$fresh"
        echo "FAIL: installing systemd into the root failed" >&2
        exit 1
    fi
    tar -C "$fresh" -cf "$with_systemd.new" .
    mv "$with_systemd.new" "$with_systemd"
    rm -rf "$fresh"
fi
ls -l "$base" "$with_systemd"
