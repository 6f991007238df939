#!/bin/bash
# Checks the packages dpkg-buildpackage made: the version against the
# project's, control fields and dependencies, that every file lies under /usr
# (or where systemd and libpam read), the unit and the activation file naming
# the packaged daemon (systemd-analyze verify on the packaged unit), modes,
# hardening, stripping with the debug symbols in the -dbgsym packages, the
# maintainer scripts debhelper completed, and lintian on the .changes: no
# error, no warning but the overridden ones of the simulator's soname.
# Environment: SOURCE_DIR, DEB_DIR, PROJECT_VERSION.
set -euo pipefail

name=org.tarnel.Authenticate.Fingerprint.Goodix
for tool in dpkg-deb dpkg-architecture readelf lintian; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

packages=(goodix-fpd goodix-fpd-simulator libpam-goodix goodix-fprint-bridge)
changes=$(echo "$DEB_DIR"/goodix-fpd_*.changes)
[[ -f $changes ]] || { echo "FAIL: no .changes in $DEB_DIR" >&2; exit 1; }
for package in "${packages[@]}"; do
    for deb in "$DEB_DIR/${package}_"*.deb "$DEB_DIR/${package}-dbgsym_"*.deb; do
        [[ -f $deb ]] || { echo "FAIL: no package $deb" >&2; exit 1; }
    done
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb_of() { echo "$DEB_DIR/$1_"*.deb; }

# listed PATH MODE: the listing names PATH (./-relative) with ls-style MODE.
listed() {
    local line
    line=$(awk -v p=".$1" '$NF == p' <<<"$listing")
    [[ -n $line ]] || { fail "$package does not list $1"; return 0; }
    [[ ${line%% *} == "$2" ]] || fail "$1 is listed as ${line%% *}, expected $2"
}
# depends_on PACKAGE...: the Depends field of $deb names each.
depends_on() {
    local depends dep
    depends=$(dpkg-deb -f "$deb" Depends)
    for dep in "$@"; do
        [[ ", $depends," =~ [\ ,]${dep}[\ ,] ]] || fail "$package: Depends lacks $dep: $depends"
    done
}

# Common to every package.
for package in "${packages[@]}"; do
    deb=$(deb_of "$package")
    listing=$(dpkg-deb -c "$deb")
    version=$(dpkg-deb -f "$deb" Version)
    [[ $version == "$PROJECT_VERSION" ]] \
        || fail "$package is version $version, the project $PROJECT_VERSION (debian/changelog and CMakeLists.txt disagree)"
    [[ $(dpkg-deb -f "$deb" Maintainer) == *"<"*@*.*">" ]] || fail "$package: Maintainer is no address"
    depends_on libc6
    listed "/usr/share/doc/$package/copyright" -rw-r--r--
    listed "/usr/share/doc/$package/changelog.gz" -rw-r--r--
    # Only /usr, the folders systemd and libpam read units and modules
    # from, and the daemon's conffile of sign-in settings.
    while read -r path; do
        case "$path" in
        ./etc/ | ./etc/goodix-fpd/ | ./etc/goodix-fpd/sign-in.conf)
            [[ $package == goodix-fpd ]] || fail "$package installs $path, goodix-fpd's conffile"
            ;;
        ./ | ./usr/* | ./lib/ | ./lib/systemd/ | ./lib/systemd/system/*) ;;
        ./lib/"$multiarch"/ | ./lib/"$multiarch"/security/*) ;;
        *) fail "$package installs $path outside /usr" ;;
        esac
    done < <(awk '{print $NF}' <<<"$listing")
    tree=$work/$package
    dpkg-deb -x "$deb" "$tree"
    dpkg-deb -x "$(deb_of "$package-dbgsym")" "$work/$package-dbgsym"
    # Hardening (hardening=+all): immediate binding, read-only relocations,
    # the stack protector, position-independent executables; stripped, with
    # the debug symbols in the -dbgsym package under the build id.
    while IFS= read -r -d '' binary; do
        shown=${binary#"$tree"}
        [[ $(readelf -S "$binary") != *.debug_* ]] || fail "$package: $shown is not stripped"
        [[ $(readelf -d "$binary") == *BIND_NOW* ]] || fail "$package: $shown is not linked with -z now"
        [[ $(readelf -lW "$binary") == *GNU_RELRO* ]] || fail "$package: $shown has no RELRO"
        [[ $(readelf -sW --dyn-syms "$binary") == *__stack_chk_fail* ]] \
            || fail "$package: $shown has no stack protector"
        [[ $(readelf -h "$binary") == *"DYN ("* ]] || fail "$package: $shown is not position-independent"
        id=$(readelf -n "$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
        debug=$work/$package-dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
        [[ -n $id && -f $debug ]] || fail "$package: no debug symbols for $shown (build id '$id') in $package-dbgsym"
    done < <(find "$tree" -type f \( -perm -100 -o -name '*.so' \) -print0)
    control=$work/$package.control
    dpkg-deb -e "$deb" "$control"
    [[ ! -e $control/shlibs && ! -e $control/symbols ]] || fail "$package declares a shared library to dpkg-shlibdeps"
    for script in "$control"/{preinst,postinst,prerm,postrm}; do
        [[ -f $script ]] || continue
        [[ $(stat -c %a "$script") == 755 ]] || fail "$package: $(basename "$script") is not mode 755"
        sh -n "$script" || fail "$package: $(basename "$script") is not valid sh"
        grep -n '#[A-Z_]*#' "$script" && fail "$package: $(basename "$script") keeps a debhelper token"
    done
done

# lintian on the upload as a whole. Its overrides are shown, so that they are
# known to be in use; shown, they would count for --fail-on warning, so the
# warnings are looked for in the output.
set +e
lint=$(lintian --allow-root --fail-on error --show-overrides --tag-display-limit 0 "$changes" 2>&1)
rc=$?
set -e
echo "lintian $(basename "$changes"):"
echo "${lint:-(no tags)}"
((rc == 0)) || fail "lintian finds errors or could not check (exit $rc)"
grep -E '^[EW]: ' <<<"$lint" && fail "lintian has errors or warnings"
for tag in package-name-doesnt-match-sonames shared-library-lacks-version; do
    grep -q "^O: goodix-fpd-simulator: $tag " <<<"$lint" || fail "the simulator's override of $tag is not used"
done

# --- goodix-fpd --------------------------------------------------------------
package=goodix-fpd
deb=$(deb_of $package)
tree=$work/$package
control=$work/$package.control
listing=$(dpkg-deb -c "$deb")
depends_on dbus libqt5core5a libqt5dbus5
[[ $(dpkg-deb -f "$deb" Depends) != *fpgoodix* && $(dpkg-deb -f "$deb" Depends) != *simulator* ]] \
    || fail "goodix-fpd depends on a sensor library package: $(dpkg-deb -f "$deb" Depends)"
[[ $(dpkg-deb -f "$deb" Description) == *libfpgoodix.so*"closed source"* ]] \
    || fail "the description does not say the vendor library is closed and separate"
listed /usr/libexec/goodix-fpd -rwxr-xr-x
listed /usr/bin/goodix-fp -rwxr-xr-x
listed /usr/share/dbus-1/interfaces/$name.xml -rw-r--r--
listed /usr/share/dbus-1/system.d/$name.conf -rw-r--r--
listed /usr/share/dbus-1/system-services/$name.service -rw-r--r--
listed /lib/systemd/system/goodix-fpd.service -rw-r--r--
listed /usr/lib/tmpfiles.d/goodix-fpd.conf -rw-r--r--
listed /usr/share/man/man1/goodix-fp.1.gz -rw-r--r--
listed /usr/share/man/man8/goodix-fpd.8.gz -rw-r--r--
grep -E 'libfpgoodix|simulator\.conf|goodix-sim-ctl|pam_goodix|pam-configs' <<<"$listing" \
    && fail "goodix-fpd carries another package's files"
grep -qxF 'd /var/lib/goodix 0700 root root -' "$tree/usr/lib/tmpfiles.d/goodix-fpd.conf" \
    || fail "the tmpfiles.d line does not make /var/lib/goodix 0700 root's: $(cat "$tree/usr/lib/tmpfiles.d/goodix-fpd.conf")"
grep -qxF "ExecStart=/usr/libexec/goodix-fpd" "$tree/lib/systemd/system/goodix-fpd.service" \
    || fail "the packaged unit does not start /usr/libexec/goodix-fpd"
grep -qxF "Exec=/usr/libexec/goodix-fpd" "$tree/usr/share/dbus-1/system-services/$name.service" \
    || fail "the packaged activation file does not run /usr/libexec/goodix-fpd"
STAGE=$tree UNITDIR=/lib/systemd/system LIBEXECDIR=/usr/libexec \
    bash "$SOURCE_DIR/tests/packaging/unit-verify.sh" || fail "systemd-analyze verify rejects the packaged unit"
cmp -s "$SOURCE_DIR/data/$name.conf" "$tree/usr/share/dbus-1/system.d/$name.conf" \
    || fail "the packaged policy differs from data/$name.conf"
needed=$(readelf -d "$tree/usr/libexec/goodix-fpd" | sed -n 's/.*(NEEDED).*\[\(.*fpgoodix.*\)\]$/\1/p')
[[ $needed == libfpgoodix.so ]] || fail "the packaged daemon needs the sensor library as '$needed'"
# debhelper's snippets beside the package's own: the folder made with or
# without systemd-tmpfiles, the unit's alias enabled and purged, a running
# daemon restarted after an upgrade and stopped on removal with and without
# systemd, nothing started on installation, the templates deleted on purge.
expect_in() {
    grep -qF -- "$2" "$control/$1" || fail "$package's $1 lacks: $2"
}
expect_in postinst 'systemd-tmpfiles ${DPKG_ROOT:+--root="$DPKG_ROOT"} --create goodix-fpd.conf'
expect_in postinst 'mkdir -m 0700 /var/lib/goodix'
expect_in postinst "deb-systemd-helper enable 'goodix-fpd.service'"
expect_in postinst "deb-systemd-invoke try-restart 'goodix-fpd.service'"
expect_in prerm 'deb-systemd-invoke stop goodix-fpd.service'
expect_in prerm 'start-stop-daemon --stop'
expect_in postrm "deb-systemd-helper purge 'goodix-fpd.service'"
expect_in postrm 'rm -rf /var/lib/goodix'
grep -E 'deb-systemd-invoke (start|restart) ' "$control/postinst" \
    && fail "goodix-fpd's postinst starts the service, which the bus starts on demand"

# --- goodix-fpd-simulator ----------------------------------------------------
package=goodix-fpd-simulator
deb=$(deb_of $package)
tree=$work/$package
control=$work/$package.control
listing=$(dpkg-deb -c "$deb")
listed /usr/lib/$multiarch/libfpgoodix.so -rw-r--r--
listed /usr/bin/goodix-sim-ctl -rwxr-xr-x
listed /usr/share/man/man1/goodix-sim-ctl.1.gz -rw-r--r--
listed /lib/systemd/system/goodix-fpd.service.d/simulator.conf -rw-r--r--
soname=$(readelf -d "$tree/usr/lib/$multiarch/libfpgoodix.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[[ $soname == libfpgoodix.so ]] || fail "the simulator's soname is '$soname', not libfpgoodix.so"
grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "the simulator has no ldconfig trigger"
for field in Provides Conflicts Replaces; do
    [[ $(dpkg-deb -f "$deb" $field) == libfpgoodix ]] || fail "the simulator's $field is not libfpgoodix"
done
[[ $(dpkg-deb -f "$deb" Description) == *[Ss]imulated* ]] \
    || fail "the simulator package's description does not say it is simulated"
expect_in preinst "echo /lib /usr/lib /lib/$multiarch /usr/lib/$multiarch"
expect_in preinst 'another libfpgoodix.so is installed'
expect_in postinst 'systemctl --system daemon-reload'
expect_in prerm 'deb-systemd-invoke stop goodix-fpd.service'
expect_in prerm 'start-stop-daemon --stop'

# --- libpam-goodix -------------------------------------------------------------
package=libpam-goodix
deb=$(deb_of $package)
control=$work/$package.control
listing=$(dpkg-deb -c "$deb")
listed /lib/$multiarch/security/pam_goodix.so -rw-r--r--
listed /usr/share/pam-configs/goodix -rw-r--r--
listed /usr/share/pam-configs/goodix-password -rw-r--r--
listed /usr/share/man/man8/pam_goodix.8.gz -rw-r--r--
depends_on goodix-fpd libpam-runtime libpam0g libsystemd0
[[ $(dpkg-deb -f "$deb" Depends) == *"goodix-fpd (= $PROJECT_VERSION)"* ]] \
    || fail "libpam-goodix does not depend on goodix-fpd of its own version: $(dpkg-deb -f "$deb" Depends)"
grep -E 'libexec|dbus-1|systemd/system' <<<"$listing" && fail "libpam-goodix carries the service's files"
expect_in postinst 'pam-auth-update --package'
expect_in prerm 'pam-auth-update --package --remove goodix goodix-password'

# --- goodix-fprint-bridge ------------------------------------------------------
package=goodix-fprint-bridge
deb=$(deb_of $package)
control=$work/$package.control
listing=$(dpkg-deb -c "$deb")
listed /usr/libexec/goodix-fprint-bridge -rwxr-xr-x
listed /usr/share/dbus-1/system.d/net.reactivated.Fprint.conf -rw-r--r--
listed /usr/share/dbus-1/system-services/net.reactivated.Fprint.service -rw-r--r--
listed /usr/share/polkit-1/actions/net.reactivated.fprint.device.policy -rw-r--r--
listed /lib/systemd/system/goodix-fprint-bridge.service -rw-r--r--
listed /usr/share/man/man8/goodix-fprint-bridge.8.gz -rw-r--r--
depends_on goodix-fpd dbus libqt5dbus5
[[ $(dpkg-deb -f "$deb" Depends) == *"goodix-fpd (= $PROJECT_VERSION)"* ]] \
    || fail "goodix-fprint-bridge does not depend on goodix-fpd of its own version"
# fprintd's files of the same names are diverted aside, and given back.
for file in /usr/share/dbus-1/system-services/net.reactivated.Fprint.service \
    /usr/share/dbus-1/system.d/net.reactivated.Fprint.conf \
    /usr/share/polkit-1/actions/net.reactivated.fprint.device.policy; do
    expect_in preinst "$file"
    expect_in postrm "$file"
done
expect_in preinst 'dpkg-divert --package goodix-fprint-bridge --rename'
expect_in postrm '--remove "$file"'

if ((failures)); then
    exit 1
fi
echo "Debian packages: all checks passed"
