#!/bin/bash
# debian/tests run by autopkgtest on the built packages, in a fresh copy of
# the pristine Debian 12 root (debian-root.sh) through autopkgtest's chroot
# server (autopkgtest-virt-chroot), inside a PID and mount namespace of the
# test's own with the root's /proc, /dev and /run mounted: autopkgtest
# installs the packages and the tests' dependencies with apt and runs the
# tests as root. The namespaces are the container, so the tests'
# isolation-container restriction is waived for this server, which cannot
# tell.
# Environment: SOURCE_TREE (the unpacked source with debian/tests), DEB_DIR,
# GOODIX_TEST_CACHE (default /var/cache/goodix-fpd-test).
set -euo pipefail

SKIP=77
cache=${GOODIX_TEST_CACHE:-/var/cache/goodix-fpd-test}
base=$cache/bookworm-minbase.tar

if [[ $(id -u) != 0 ]]; then
    echo "SKIP: needs root (chroot, namespaces)"
    exit $SKIP
fi
for tool in autopkgtest autopkgtest-virt-chroot unshare chroot tar; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup)" >&2; exit 1; }
done
[[ -f $base ]] || { echo "FAIL: no root $base (packaging.debian-root makes it)" >&2; exit 1; }
[[ -f $SOURCE_TREE/debian/tests/control ]] || { echo "FAIL: no debian/tests in $SOURCE_TREE" >&2; exit 1; }
debs=()
for package in goodix-fpd goodix-fpd-simulator libpam-goodix; do
    deb=$(echo "$DEB_DIR/${package}_"*.deb)
    [[ -f $deb ]] || { echo "FAIL: no package $deb" >&2; exit 1; }
    debs+=("$deb")
done

work=$(mktemp -d /var/tmp/goodix-autopkgtest.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir "$root"
tar -C "$root" -xf "$base"
chmod 0755 "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"

set +e
unshare --pid --fork --mount --propagation private bash -c '
    set -e
    root=$1
    cache=$2
    out=$3
    shift 3
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=0755 tmpfs "$root/run"
    mount --bind "$cache/archives" "$root/var/cache/apt/archives"
    exec autopkgtest --output-dir "$out" --ignore-restrictions=isolation-container \
        --timeout-test=600 "$@" -- chroot "$root"' \
    sh "$root" "$cache" "$work/out" "$SOURCE_TREE" "${debs[@]}"
rc=$?
set -e
summary=$(cat "$work/out/summary" 2>/dev/null || true)
echo "--- autopkgtest summary"
echo "${summary:-(none)}"
# 0: every test passed; anything else, a skipped test too, is a failure.
((rc == 0)) || { echo "FAIL: autopkgtest exit $rc" >&2; exit 1; }
grep -qE '^smoke +PASS' <<<"$summary" || { echo "FAIL: the smoke test did not pass" >&2; exit 1; }
echo "autopkgtest in a Debian 12 root: all tests passed"
