#!/bin/sh
# Debian 12's fprintd and libpam-fprintd, the desktops' own clients of the
# fingerprint API (pam_fprintd.so, fprintd-enroll/-list/-verify/-delete),
# downloaded and unpacked into DIR/root for the tests; never installed.
# Kept between runs: a second run downloads nothing.
#
#   fprint-packages.sh DIR
set -eu

dir=${1:?usage: fprint-packages.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ -x "$dir/root/usr/bin/fprintd-list" ] && [ -n "$(find "$dir/root" -name pam_fprintd.so)" ]; then
    exit 0
fi
rm -rf "$dir/debs" "$dir/root"
mkdir -p "$dir/debs" "$dir/root"
cd "$dir/debs"
# As root, apt would hand the download to its own user, who cannot write here.
apt-get -q -o APT::Sandbox::User=root download fprintd libpam-fprintd
for deb in ./*.deb; do
    dpkg-deb -x "$deb" "$dir/root"
done
