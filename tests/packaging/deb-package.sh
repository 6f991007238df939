#!/bin/bash
# Checks the Debian packages cpack made: their control fields, that every
# file lies under /usr (or where systemd and the bus read), the unit and the
# activation file naming the packaged daemon (systemd-analyze verify on the
# packaged unit), modes, hardening, stripping, the
# maintainer scripts, and lintian without errors on every package. The PAM
# module's package is checked when the build made it.
# Environment: SOURCE_DIR, DEB_DIR, EXPECT_CLIENT (0|1), EXPECT_PAM (ON|OFF).
set -euo pipefail

name=org.tarnel.Authenticate.Fingerprint.Goodix
for tool in dpkg-deb dpkg-architecture readelf lintian; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

daemon_deb=$(echo "$DEB_DIR"/goodix-fpd_*.deb)
sim_deb=$(echo "$DEB_DIR"/goodix-fpd-simulator_*.deb)
pam_deb=$(echo "$DEB_DIR"/libpam-goodix_*.deb)
all_debs=("$daemon_deb" "$sim_deb")
[[ $EXPECT_PAM == ON ]] && all_debs+=("$pam_deb")
for deb in "${all_debs[@]}"; do
    [[ -f $deb ]] || { echo "FAIL: no package $deb" >&2; exit 1; }
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# listed PATH MODE: the listing names PATH (./-relative) with ls-style MODE.
listed() {
    local line
    line=$(awk -v p=".$1" '$NF == p' <<<"$listing")
    [[ -n $line ]] || { fail "$deb does not list $1"; return 0; }
    [[ ${line%% *} == "$2" ]] || fail "$1 is listed as ${line%% *}, expected $2"
}

# Common to every package.
for deb in "${all_debs[@]}"; do
    package=$(dpkg-deb -f "$deb" Package)
    listing=$(dpkg-deb -c "$deb")
    [[ $(dpkg-deb -f "$deb" Maintainer) == *"<"*@*.*">" ]] || fail "$package: Maintainer is no address"
    [[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "$package: Depends lacks libc6 (dpkg-shlibdeps)"
    listed "/usr/share/doc/$package/copyright" -rw-r--r--
    listed "/usr/share/doc/$package/changelog.gz" -rw-r--r--
    # Only /usr, and the folders systemd and libpam read units and modules
    # from (which also keeps the control files out of the data).
    while read -r path; do
        case "$path" in
        ./ | ./usr/* | ./lib/ | ./lib/systemd/ | ./lib/systemd/system/*) ;;
        ./lib/"$multiarch"/ | ./lib/"$multiarch"/security/*) ;;
        *) fail "$package installs $path outside /usr" ;;
        esac
    done < <(awk '{print $NF}' <<<"$listing")
    tree=$work/$package
    dpkg-deb -x "$deb" "$tree"
    # Hardening from dpkg-buildflags: immediate binding, read-only
    # relocations, the stack protector.
    while IFS= read -r -d '' binary; do
        shown=${binary#"$tree"}
        [[ $(readelf -S "$binary") != *.debug_* ]] || fail "$package: $shown is not stripped"
        [[ $(readelf -d "$binary") == *BIND_NOW* ]] || fail "$package: $shown is not linked with -z now"
        [[ $(readelf -lW "$binary") == *GNU_RELRO* ]] || fail "$package: $shown has no RELRO"
        [[ $(readelf -sW --dyn-syms "$binary") == *__stack_chk_fail* ]] \
            || fail "$package: $shown has no stack protector"
    done < <(find "$tree" -type f \( -perm -100 -o -name '*.so' \) -print0)
    control=$work/$package.control
    dpkg-deb -e "$deb" "$control"
    for script in "$control"/{preinst,postinst,prerm,postrm}; do
        [[ -f $script ]] || continue
        [[ $(stat -c %a "$script") == 755 ]] || fail "$package: $(basename "$script") is not mode 755"
        sh -n "$script" || fail "$package: $(basename "$script") is not valid sh"
    done
    set +e
    lint=$(lintian --allow-root --fail-on error --tag-display-limit 0 "$deb" 2>&1)
    rc=$?
    set -e
    echo "lintian $package: ${lint:-no tags}"
    ((rc == 0)) || fail "lintian finds errors in $package (exit $rc)"
done

# --- goodix-fpd --------------------------------------------------------------
deb=$daemon_deb
listing=$(dpkg-deb -c "$deb")
depends=$(dpkg-deb -f "$deb" Depends)
for dep in dbus libqt5core5a libqt5dbus5; do
    [[ ", $depends," =~ [\ ,]${dep}[\ ,] ]] || fail "goodix-fpd: Depends lacks $dep: $depends"
done
[[ $depends != *fpgoodix* ]] || fail "goodix-fpd depends on a sensor library package: $depends"
[[ $(dpkg-deb -f "$deb" Description) == *libfpgoodix.so*"closed source"* ]] \
    || fail "the description does not say the vendor library is closed and separate"
listed /usr/libexec/goodix-fpd -rwxr-xr-x
listed /usr/share/dbus-1/interfaces/$name.xml -rw-r--r--
listed /usr/share/dbus-1/system.d/$name.conf -rw-r--r--
listed /usr/share/dbus-1/system-services/$name.service -rw-r--r--
listed /usr/share/man/man8/goodix-fpd.8.gz -rw-r--r--
if [[ $EXPECT_CLIENT == 1 ]]; then
    listed /usr/bin/goodix-fp -rwxr-xr-x
    listed /usr/share/man/man1/goodix-fp.1.gz -rw-r--r--
fi
unit=$(awk '$NF ~ /\/goodix-fpd\.service$/ {print substr($NF, 2)}' <<<"$listing")
[[ -n $unit ]] || fail "goodix-fpd has no goodix-fpd.service"
grep -E 'libfpgoodix|simulator\.conf|goodix-sim-ctl' <<<"$listing" \
    && fail "goodix-fpd carries the simulator"
tree=$work/goodix-fpd
grep -qxF "ExecStart=/usr/libexec/goodix-fpd" "$tree$unit" \
    || fail "the packaged unit does not start /usr/libexec/goodix-fpd"
grep -qxF "Exec=/usr/libexec/goodix-fpd" "$tree/usr/share/dbus-1/system-services/$name.service" \
    || fail "the packaged activation file does not run /usr/libexec/goodix-fpd"
STAGE=$tree UNITDIR=$(dirname "$unit") LIBEXECDIR=/usr/libexec \
    bash "$SOURCE_DIR/tests/packaging/unit-verify.sh" || fail "systemd-analyze verify rejects the packaged unit"
cmp -s "$SOURCE_DIR/data/$name.conf" "$tree/usr/share/dbus-1/system.d/$name.conf" \
    || fail "the packaged policy differs from data/$name.conf"
needed=$(readelf -d "$tree/usr/libexec/goodix-fpd" | sed -n 's/.*(NEEDED).*\[\(.*fpgoodix.*\)\]$/\1/p')
[[ $needed == libfpgoodix.so ]] || fail "the packaged daemon needs the sensor library as '$needed'"
for script in postinst prerm postrm; do
    [[ -f $work/goodix-fpd.control/$script ]] || fail "goodix-fpd has no $script"
done
grep -q 'deb-systemd-invoke stop' "$work/goodix-fpd.control/prerm" \
    || fail "goodix-fpd's prerm does not stop the service through deb-systemd-invoke"

# --- goodix-fpd-simulator ----------------------------------------------------
deb=$sim_deb
listing=$(dpkg-deb -c "$deb")
tree=$work/goodix-fpd-simulator
simlib=$(awk '$NF ~ /\/libfpgoodix\.so$/ {print substr($NF, 2)}' <<<"$listing")
[[ $simlib == /usr/lib/*-linux-gnu/libfpgoodix.so ]] \
    || fail "the simulator's library is not in the multiarch library folder: '$simlib'"
soname=$(readelf -d "$tree$simlib" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[[ $soname == libfpgoodix.so ]] || fail "the simulator's soname is '$soname', not libfpgoodix.so"
grep -qx 'activate-noawait ldconfig' "$work/goodix-fpd-simulator.control/triggers" \
    || fail "the simulator has no ldconfig trigger"
for field in Provides Conflicts; do
    [[ $(dpkg-deb -f "$deb" $field) == libfpgoodix ]] || fail "the simulator's $field is not libfpgoodix"
done
listed /usr/bin/goodix-sim-ctl -rwxr-xr-x
listed "$(dirname "$unit")/goodix-fpd.service.d/simulator.conf" -rw-r--r--
[[ $(dpkg-deb -f "$deb" Description) == *[Ss]imulated* ]] \
    || fail "the simulator package's description does not say it is simulated"

# --- libpam-goodix -------------------------------------------------------------
if [[ $EXPECT_PAM == ON ]]; then
    deb=$pam_deb
    listing=$(dpkg-deb -c "$deb")
    listed /lib/$multiarch/security/pam_goodix.so -rw-r--r--
    listed /usr/share/pam-configs/goodix -rw-r--r--
    listed /usr/share/man/man8/pam_goodix.8.gz -rw-r--r--
    depends=$(dpkg-deb -f "$deb" Depends)
    for dep in goodix-fpd libpam-runtime libpam0g libsystemd0; do
        [[ ", $depends," =~ [\ ,]${dep}[\ ,] ]] || fail "libpam-goodix: Depends lacks $dep: $depends"
    done
    grep -E 'libexec|dbus-1|systemd/system' <<<"$listing" && fail "libpam-goodix carries the service's files"
    grep -E 'pam_goodix|pam-configs' < <(dpkg-deb -c "$daemon_deb") && fail "goodix-fpd carries the PAM module's files"
    control=$work/libpam-goodix.control
    grep -qxF "    pam-auth-update --package" "$control/postinst" 2>/dev/null \
        || fail "libpam-goodix's postinst does not register the profile"
    grep -qxF "    pam-auth-update --package --remove goodix" "$control/prerm" 2>/dev/null \
        || fail "libpam-goodix's prerm does not take the profile out"
fi

if ((failures)); then
    exit 1
fi
echo "Debian packages: all checks passed"
