#!/bin/bash
# Builds the Debian package as a packager would (a separate build tree with
# prefix /usr, then cpack -G DEB) and checks its fields, its listing and its
# files; then once more with the simulated library installed.
# Environment: SOURCE_DIR, GENERATOR, CXX_COMPILER, QT5_DIR, EXPECT_CLIENT
# (0|1), CMAKE (cmake), CPACK (cpack).
set -euo pipefail

name=org.tarnel.Authenticate.Fingerprint.Goodix
for tool in dpkg-deb readelf; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
fatal() { echo "FAIL: $*" >&2; exit 1; }

# package SIMULATOR: configures, builds and packs; sets $deb.
package() {
    "$CMAKE" -S "$SOURCE_DIR" -B "$build" -G "$GENERATOR" -DCMAKE_CXX_COMPILER="$CXX_COMPILER" \
        -DQt5_DIR="$QT5_DIR" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
        -DGOODIX_INSTALL_SIMULATOR="$1" >"$work/configure.log" 2>&1 \
        || { cat "$work/configure.log" >&2; fatal "configuring the package build failed"; }
    "$CMAKE" --build "$build" -j2 >"$work/build.log" 2>&1 \
        || { tail -n 50 "$work/build.log" >&2; fatal "building the package build failed"; }
    rm -f "$build"/*.deb
    (cd "$build" && "$CPACK" -G DEB) >"$work/cpack.log" 2>&1 \
        || { cat "$work/cpack.log" >&2; fatal "cpack -G DEB failed"; }
    local debs=("$build"/goodix-fpd_*.deb)
    [[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fatal "cpack made no single goodix-fpd_*.deb: ${debs[*]}"
    deb=${debs[0]}
}

unit_dir_of_build() {
    sed -n 's/^GOODIX_SYSTEMD_UNIT_DIR:[A-Z]*=//p' "$build/CMakeCache.txt"
}

# listed PATH MODE: the package lists PATH (./-relative) with ls-style MODE.
listed() {
    local line
    line=$(awk -v p=".$1" '$NF == p' <<<"$listing")
    [[ -n $line ]] || { fail "the package does not list $1"; return 0; }
    [[ ${line%% *} == "$2" ]] || fail "$1 is listed as ${line%% *}, expected $2"
}

# --- the package for the vendor library -----------------------------------
package OFF
unit_dir=$(unit_dir_of_build)
[[ $unit_dir == /* ]] || unit_dir=/usr/$unit_dir
listing=$(dpkg-deb -c "$deb")

[[ $(dpkg-deb -f "$deb" Package) == goodix-fpd ]] || fail "Package is not goodix-fpd"
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "no Maintainer"
[[ -n $(dpkg-deb -f "$deb" Section) ]] || fail "no Section"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in dbus libqt5core5a libqt5dbus5; do
    [[ ", $depends," =~ [\ ,]${dep}[\ ,] ]] || fail "Depends lacks $dep: $depends"
done
description=$(dpkg-deb -f "$deb" Description)
[[ $description == *libfpgoodix.so* && $description == *"closed source"* ]] \
    || fail "the description does not say the vendor library is closed and separate: $description"

listed /usr/libexec/goodix-fpd -rwxr-xr-x
listed /usr/share/dbus-1/interfaces/$name.xml -rw-r--r--
listed /usr/share/dbus-1/system.d/$name.conf -rw-r--r--
listed /usr/share/dbus-1/system-services/$name.service -rw-r--r--
listed "$unit_dir/goodix-fpd.service" -rw-r--r--
if [[ $EXPECT_CLIENT == 1 ]]; then
    listed /usr/bin/goodix-fp -rwxr-xr-x
fi
if grep -E 'libfpgoodix|simulator\.conf' <<<"$listing"; then
    fail "the package carries the simulator without GOODIX_INSTALL_SIMULATOR"
fi
# Nothing but the systemd unit may land outside /usr.
while read -r path; do
    case "$path" in
    ./ | ./usr/* | ".$unit_dir"/*) ;;
    *)
        # The folders leading to the unit's.
        [[ $path == */ && ".$unit_dir/" == "$path"* ]] \
            || fail "the package installs $path outside /usr"
        ;;
    esac
done < <(awk '{print $NF}' <<<"$listing")

tree=$work/tree
dpkg-deb -x "$deb" "$tree"
grep -qxF "ExecStart=/usr/libexec/goodix-fpd" "$tree$unit_dir/goodix-fpd.service" \
    || fail "the packaged unit does not start /usr/libexec/goodix-fpd"
grep -qxF "Exec=/usr/libexec/goodix-fpd" "$tree/usr/share/dbus-1/system-services/$name.service" \
    || fail "the packaged activation file does not run /usr/libexec/goodix-fpd"
cmp -s "$SOURCE_DIR/data/$name.conf" "$tree/usr/share/dbus-1/system.d/$name.conf" \
    || fail "the packaged policy differs from data/$name.conf"
needed=$(readelf -d "$tree/usr/libexec/goodix-fpd" | sed -n 's/.*(NEEDED).*\[\(.*fpgoodix.*\)\]$/\1/p')
[[ $needed == libfpgoodix.so ]] \
    || fail "the packaged daemon needs the sensor library as '$needed', not as 'libfpgoodix.so'"
if readelf -S "$tree/usr/libexec/goodix-fpd" | grep -q '\.debug_'; then
    fail "the packaged daemon is not stripped"
fi

control=$work/control
dpkg-deb -e "$deb" "$control"
for script in postinst prerm postrm; do
    if [[ ! -f $control/$script ]]; then
        fail "the package has no $script"
        continue
    fi
    [[ $(stat -c %a "$control/$script") == 755 ]] || fail "$script is not mode 755"
    sh -n "$control/$script" || fail "$script is not valid sh"
done
echo "vendor package: $(basename "$deb"), $(grep -c . <<<"$listing") entries"

# --- the PAM module's package, built beside it ---------------------------
pam_debs=("$build"/libpam-goodix_*.deb)
if [[ -f ${pam_debs[0]} ]]; then
    pam_deb=${pam_debs[0]}
    multiarch=$("$CXX_COMPILER" -print-multiarch)
    listing=$(dpkg-deb -c "$pam_deb")
    listed /usr/lib/$multiarch/security/pam_goodix.so -rw-r--r--
    listed /usr/share/pam-configs/goodix -rw-r--r--
    depends=$(dpkg-deb -f "$pam_deb" Depends)
    for dep in goodix-fpd libpam-runtime libpam0g libsystemd0; do
        [[ ", $depends," =~ [\ ,]${dep}[\ ,] ]] || fail "libpam-goodix: Depends lacks $dep: $depends"
    done
    if grep -E 'libexec|dbus-1|systemd/system' <<<"$listing"; then
        fail "libpam-goodix carries the service's files"
    fi
    if grep -E 'pam_goodix|pam-configs' < <(dpkg-deb -c "$deb"); then
        fail "goodix-fpd carries the PAM module's files"
    fi
    control=$work/pam-control
    dpkg-deb -e "$pam_deb" "$control"
    grep -qxF "    pam-auth-update --package" "$control/postinst" 2>/dev/null \
        || fail "libpam-goodix's postinst does not register the profile"
    grep -qxF "    pam-auth-update --package --remove goodix" "$control/prerm" 2>/dev/null \
        || fail "libpam-goodix's prerm does not take the profile out"
    echo "PAM package: $(basename "$pam_deb"), $(grep -c . <<<"$listing") entries"
elif grep -q '^GOODIX_PAM:BOOL=ON' "$build/CMakeCache.txt"; then
    fail "the build has the PAM module but cpack made no libpam-goodix_*.deb"
fi

# --- the package with the simulated library -------------------------------
package ON
listing=$(dpkg-deb -c "$deb")
grep -qE '/libfpgoodix\.so' <<<"$listing" \
    || fail "the package with GOODIX_INSTALL_SIMULATOR lacks libfpgoodix.so"
listed "$unit_dir/goodix-fpd.service.d/simulator.conf" -rw-r--r--
# The packaged daemon finds the packaged library where it is installed.
tree=$work/tree-sim
dpkg-deb -x "$deb" "$tree"
simlib=$(find "$tree" -name libfpgoodix.so | head -n 1)
if [[ -n $simlib ]]; then
    unresolved=$(LD_LIBRARY_PATH=$(dirname "$simlib") ldd "$tree/usr/libexec/goodix-fpd" | grep -F 'not found' || true)
    [[ -z $unresolved ]] || fail "the packaged daemon does not load the packaged library: $unresolved"
fi
[[ $(dpkg-deb -f "$deb" Description) == *simulated* ]] \
    || fail "the simulator package's description does not say it is simulated"
echo "simulator package: $(basename "$deb"), $(grep -c . <<<"$listing") entries"

if ((failures)); then
    echo "--- listing of $deb" >&2
    echo "$listing" >&2
    exit 1
fi
echo "Debian packages: all checks passed"
