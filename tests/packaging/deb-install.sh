#!/bin/bash
# The built packages installed with apt into a pristine Debian 12 root
# (debootstrap minbase, cached between runs), as an administrator would on a
# system without systemd. In that root, in a PID and mount namespace of its
# own (so that no process outlives the test and nothing of this machine is
# touched):
#  - goodix-fpd alone: /var/lib/goodix is made 0700; the stock system bus
#    runs; root's call cannot start the service and the client says why;
#  - with goodix-fpd-simulator: exactly one libfpgoodix.so is found; root's
#    call starts the service through the bus; a finger is enrolled and
#    identified; the id folder is 0700; nobody is refused the methods and
#    the properties;
#  - the simulator removed and a "vendor's" library put in its place the way
#    goodix-fpd(8) says: the simulator refuses to install beside it, and the
#    service starts with it;
#  - libpam-goodix, when built: pam-auth-update takes its profile, off until
#    enabled; enabled, the module comes before the password; removed, the
#    module leaves the stacks;
#  - remove stops the daemon and keeps the templates; purge deletes them and
#    leaves nothing of the packages behind.
# Environment: DEB_DIR (the packages), GOODIX_TEST_CACHE (default
# /var/cache/goodix-fpd-test), GOODIX_DEBIAN_MIRROR (default deb.debian.org).
set -euo pipefail

SKIP=77
cache=${GOODIX_TEST_CACHE:-/var/cache/goodix-fpd-test}
mirror=${GOODIX_DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [[ $(id -u) != 0 ]]; then
    echo "SKIP: needs root (debootstrap, chroot, namespaces)"
    exit $SKIP
fi
for tool in debootstrap unshare chroot tar flock; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing" >&2; exit 1; }
done
debs=("$DEB_DIR"/goodix-fpd_*.deb "$DEB_DIR"/goodix-fpd-simulator_*.deb)
for deb in "${debs[@]}"; do
    [[ -f $deb ]] || { echo "FAIL: no package $deb" >&2; exit 1; }
done
pam_deb=$(echo "$DEB_DIR"/libpam-goodix_*.deb)
[[ -f $pam_deb ]] && debs+=("$pam_deb")

# --- the pristine root, made once per machine ------------------------------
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
flock -u 9

work=$(mktemp -d /var/tmp/goodix-deb-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir "$root"
tar -C "$root" -xf "$base"
chmod 0755 "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir "$root/debs"
cp "${debs[@]}" "$root/debs/"

cat >"$root/scenario.sh" <<'SCENARIO'
#!/bin/bash
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin
name=org.tarnel.Authenticate.Fingerprint.Goodix
daemon=/usr/libexec/goodix-fpd
fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

apt_get() {
    # Lists in the cached root may name packages the mirror has replaced since.
    apt-get -o APT::Sandbox::User=root -y -q --no-install-recommends "$@" >>/apt.log 2>&1 \
        || { apt-get -o APT::Sandbox::User=root update -qq >>/apt.log 2>&1 \
             && apt-get -o APT::Sandbox::User=root -y -q --no-install-recommends "$@" >>/apt.log 2>&1; } \
        || { tail -n 30 /apt.log >&2; fail "apt-get $*"; }
}
# The daemon's processes, running the installed binary or a removed one.
daemon_pids() {
    local exe pid
    for pid in /proc/[0-9]*; do
        exe=$(readlink "$pid/exe" 2>/dev/null) || continue
        [[ $exe == "$daemon" || $exe == "$daemon (deleted)" ]] && echo "${pid#/proc/}"
    done
    return 0
}
mode() { stat -c %a "$1"; }
owner() { stat -c %U:%G "$1"; }
# run WHO COMMAND...: sets $out (stdout and stderr) and $rc.
run() {
    local who=$1
    shift
    set +e
    if [[ $who == nobody ]]; then
        out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$@" 2>&1)
    else
        out=$("$@" 2>&1)
    fi
    rc=$?
    set -e
}

# --- goodix-fpd alone ---------------------------------------------------------
apt_get install /debs/goodix-fpd_*.deb
[[ -d /var/lib/goodix ]] || fail "/var/lib/goodix was not made"
[[ $(mode /var/lib/goodix) == 700 && $(owner /var/lib/goodix) == root:root ]] \
    || fail "/var/lib/goodix is $(mode /var/lib/goodix) $(owner /var/lib/goodix), expected 700 root:root"
ok "/var/lib/goodix is 700 root:root"

# The stock system bus, as its init script starts it.
[[ -S /run/dbus/system_bus_socket ]] || /etc/init.d/dbus start >/dev/null
[[ -S /run/dbus/system_bus_socket ]] || fail "the system bus did not start"
ok "the system bus runs, without systemd"

run root goodix-fp status
[[ $rc == 3 ]] || fail "status without a sensor library: exit $rc, expected 3: $out"
[[ $out == *"could not be started"* && $out == *libfpgoodix.so* && $out == *"its log: "* ]] \
    || fail "status without a sensor library does not name the cause and the log: $out"
[[ -z $(daemon_pids) ]] || fail "a daemon runs without its library: $(daemon_pids)"
ok "without the sensor library: exit 3, $(head -n 1 <<<"$out")"

# --- with the simulator ---------------------------------------------------------
apt_get install /debs/goodix-fpd-simulator_*.deb
found=$(ldconfig -p | grep -c 'libfpgoodix\.so ' || true)
[[ $found == 1 ]] || fail "the loader's cache has $found libfpgoodix.so: $(ldconfig -p | grep libfpgoodix || true)"
loaded=$(ldd $daemon | sed -n 's/.*libfpgoodix\.so => \([^ ]*\).*/\1/p')
[[ $(readlink -f "$loaded") == /usr/lib/*-linux-gnu/libfpgoodix.so ]] \
    || fail "the daemon loads '$loaded', not the simulator's library"
ok "exactly one libfpgoodix.so, the simulator's: $loaded"

run root goodix-fp status
[[ $rc == 0 && $out == *"State: free"* ]] || fail "root's status (exit $rc): $out"
pids=$(daemon_pids)
[[ -n $pids ]] || fail "no daemon runs after root's call"
[[ $(stat -c %U "/proc/$pids") == root ]] || fail "the daemon does not run as root"
ok "root's call started the daemon ($pids) through the bus"

goodix-fp enroll --timeout 60 thumb >/enroll.log 2>&1 &
enroll=$!
for _ in $(seq 300); do
    kill -0 $enroll 2>/dev/null || break
    reply=$(goodix-sim-ctl touch thumb 2>&1 || true)
    [[ $reply == "ok enroll" ]] || sleep 0.1
done
wait $enroll || fail "enroll failed (exit $?): $(cat /enroll.log)"
grep -qx enrolled /enroll.log || fail "enroll did not end enrolled: $(cat /enroll.log)"
[[ -f /var/lib/goodix/root/thumb ]] || fail "no template /var/lib/goodix/root/thumb"
ok "enrolled thumb for root"

goodix-fp verify --timeout 60 >/verify.log 2>&1 &
verify=$!
for _ in $(seq 300); do
    kill -0 $verify 2>/dev/null || break
    reply=$(goodix-sim-ctl touch thumb 2>&1 || true)
    [[ $reply == "ok identify" ]] && break
    sleep 0.1
done
wait $verify || fail "verify failed (exit $?): $(cat /verify.log)"
grep -qx match /verify.log || fail "verify did not match: $(cat /verify.log)"
ok "identified thumb"

[[ $(mode /var/lib/goodix) == 700 ]] || fail "/var/lib/goodix is $(mode /var/lib/goodix) after use"
[[ $(mode /var/lib/goodix/root) == 700 && $(owner /var/lib/goodix/root) == root:root ]] \
    || fail "the id folder is $(mode /var/lib/goodix/root) $(owner /var/lib/goodix/root), expected 700 root:root"
leaks=$(find /var/lib/goodix -perm /077)
[[ -z $leaks ]] || fail "readable by others: $leaks"
ok "the id folder made by the bus-started daemon is 700"

run root goodix-fp list
[[ $rc == 0 && $out == thumb ]] || fail "root's list (exit $rc): $out"
for command in "list --id root" "claim --id root" "enroll --id root index" "delete --id root thumb" \
    status; do
    # shellcheck disable=SC2086
    run nobody goodix-fp $command
    [[ $rc == 1 && $out == *AccessDenied* || $rc == 1 && $out == *"Rejected send message"* ]] \
        || fail "nobody's $command was not refused by the bus (exit $rc): $out"
done
[[ -f /var/lib/goodix/root/thumb ]] || fail "nobody's refused delete removed the template"
ok "nobody is refused the methods and the properties"

# --- the PAM module ----------------------------------------------------------------
if [[ -f $(echo /debs/libpam-goodix_*.deb) ]]; then
    auth_before=$(cat /etc/pam.d/common-auth)
    apt_get install /debs/libpam-goodix_*.deb
    grep -qw goodix /var/lib/pam/seen || fail "pam-auth-update did not take the profile: $(cat /var/lib/pam/seen)"
    [[ $(cat /etc/pam.d/common-auth) == "$auth_before" ]] \
        || fail "installing libpam-goodix changed common-auth: $(cat /etc/pam.d/common-auth)"
    pam-auth-update --enable goodix
    goodix_line=$(grep -n '^auth.*pam_goodix\.so' /etc/pam.d/common-auth | cut -d: -f1)
    unix_line=$(grep -n '^auth.*pam_unix\.so' /etc/pam.d/common-auth | cut -d: -f1)
    [[ -n $goodix_line && -n $unix_line ]] && ((goodix_line < unix_line)) \
        || fail "enabled, the module is not before pam_unix: $(cat /etc/pam.d/common-auth)"
    ok "pam-auth-update takes the profile: off until enabled, then before the password"
fi

# --- the vendor's library in the simulator's place ------------------------------
apt_get remove goodix-fpd-simulator
[[ -z $(daemon_pids) ]] || fail "the daemon still runs after the simulator was removed: $(daemon_pids)"
[[ -z $(ldconfig -p | grep 'libfpgoodix\.so ' || true) ]] || fail "a libfpgoodix.so is still found"
dpkg-deb -x /debs/goodix-fpd-simulator_*.deb /vendor
install -m 0644 /vendor/usr/lib/*/libfpgoodix.so /usr/local/lib/libfpgoodix.so
ldconfig
run root dpkg -i /debs/goodix-fpd-simulator_*.deb
[[ $rc != 0 && $out == *"another libfpgoodix.so is installed: /usr/local/lib/libfpgoodix.so"* ]] \
    || fail "the simulator installed beside another library (exit $rc): $out"
run root goodix-fp list
[[ $rc == 0 && $out == thumb ]] || fail "root's list with the vendor's library (exit $rc): $out"
[[ $(ldd $daemon | sed -n 's/.*libfpgoodix\.so => \([^ ]*\).*/\1/p') == /usr/local/lib/libfpgoodix.so ]] \
    || fail "the daemon does not load /usr/local/lib/libfpgoodix.so"
[[ -n $(daemon_pids) ]] || fail "no daemon runs with the vendor's library"
ok "the simulator refuses another library; the service starts with it"

# --- remove and purge -------------------------------------------------------------
apt_get remove goodix-fpd
[[ -z $(daemon_pids) ]] || fail "a daemon is left running after remove: $(daemon_pids)"
if grep -q pam_goodix /etc/pam.d/common-*; then
    fail "the PAM module is still in the stacks after remove: $(grep pam_goodix /etc/pam.d/common-*)"
fi
[[ -f /var/lib/goodix/root/thumb ]] || fail "remove deleted the templates"
[[ ! -e $daemon && ! -e /usr/share/dbus-1/system.d/$name.conf ]] || fail "remove left the daemon or the policy"
ok "remove stopped the daemon and kept the templates"

# dpkg forgets a removed package without maintainer scripts at once.
mapfile -t purged < <(dpkg-query -W -f '${Package} ${db:Status-Abbrev}\n' 2>/dev/null \
    | awk '$1 ~ /goodix/ && $2 != "un" {print $1}')
((${#purged[@]})) || fail "dpkg forgot the removed packages, so purge has nothing to run"
apt_get purge "${purged[@]}"
[[ ! -e /var/lib/goodix ]] || fail "purge left /var/lib/goodix: $(find /var/lib/goodix)"
left=$(find / -xdev \( -path /proc -o -path /debs -o -path /vendor \) -prune -o -name '*goodix*' -print)
[[ $left == /usr/local/lib/libfpgoodix.so ]] \
    || fail "left behind after purge, besides the vendor's library: $left"
[[ -z $(dpkg-query -W -f '${Package} ${Status}\n' 'goodix-fpd*' 2>/dev/null | grep -v not-installed || true) ]] \
    || fail "dpkg still knows: $(dpkg-query -W 'goodix-fpd*')"
ok "purge deleted the templates; only the vendor's library stays"
SCENARIO
chmod 0755 "$root/scenario.sh"

# A private PID namespace: every process started in the root ends with it.
set +e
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
set -e
((rc == 0)) || { echo "--- apt log" >&2; tail -n 40 "$root/apt.log" >&2 2>/dev/null || true; exit 1; }
echo "package installation in a Debian 12 root: all checks passed"
