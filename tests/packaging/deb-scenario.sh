#!/bin/bash
# Runs inside the Debian 12 root of deb-install.sh, as its administrator:
# with systemd as init (booted) or without any (the bus started by its init
# script). The packages are in /debs, the same one version later in
# /debs-next, debian/tests/smoke in /smoke.
#  - goodix-fpd alone: /var/lib/goodix is made 0700; nothing is started;
#    root's call cannot start the service and the client says why;
#  - with goodix-fpd-simulator: exactly one libfpgoodix.so is found; root's
#    call starts the service through the bus (and systemd); a finger is
#    enrolled and identified; the id folder is 0700; nobody is refused the
#    methods and the properties, and goodix-fp tells nobody it needs root;
#  - libpam-goodix: pam-auth-update takes its profile, off until enabled;
#    enabled, the module comes before the password; sudo shows the finger
#    cue under PAM_SILENT, a touch runs the command, no touch reaches the
#    password prompt within the budget; at a terminal sudo, su and login
#    take a touch or the password typed at the cue (deb-terminal.sh);
#  - goodix-fprint-bridge: fprintd's colliding files are diverted aside and
#    given back on removal; a call starts the bridge by bus activation;
#  - the upgrade to the next version: the templates and the PAM choice are
#    kept, the running daemon is replaced by one running the new binary;
#  - debian/tests/smoke (in /smoke) passes, a sign-in through pam_goodix
#    among its checks;
#  - the simulator removed and a "vendor's" library put in its place the way
#    goodix-fpd(8) says: the simulator refuses to install beside it, and the
#    service starts with it;
#  - remove stops the daemon, takes the module out of the stacks and keeps
#    the templates; purge deletes them and leaves nothing of the packages.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin
name=org.tarnel.Authenticate.Fingerprint.Goodix
daemon=/usr/libexec/goodix-fpd
unit=goodix-fpd.service
systemd=
[[ -d /run/systemd/system ]] && systemd=1
fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

apt_get() {
    # Lists in the cached root may name packages the mirror has replaced since.
    apt-get -o APT::Sandbox::User=root -y -q --no-install-recommends "$@" >>/apt.log 2>&1 \
        || { apt-get -o APT::Sandbox::User=root update -qq >>/apt.log 2>&1 \
             && apt-get -o APT::Sandbox::User=root -y -q --no-install-recommends "$@" >>/apt.log 2>&1; } \
        || { tail -n 30 /apt.log >&2; fail "apt-get $*"; }
}
# The processes running a binary, installed or removed (the daemon's by default).
daemon_pids() {
    local exe pid binary=${1:-$daemon}
    for pid in /proc/[0-9]*; do
        exe=$(readlink "$pid/exe" 2>/dev/null) || continue
        [[ $exe == "$binary" || $exe == "$binary (deleted)" ]] && echo "${pid#/proc/}"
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
# touch_until KIND FINGER PID: touches FINGER until the touch went to a
# pending request of KIND, for as long as PID runs.
touch_until() {
    local kind=$1 finger=$2 pid=$3 reply
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || return 0
        reply=$(goodix-sim-ctl touch "$finger" 2>&1 || true)
        [[ $reply == "ok $kind" && $kind == identify ]] && return 0
        [[ $reply == "ok $kind" ]] || sleep 0.1
    done
}
unit_state() { systemctl show -P ActiveState "$unit"; }

if [[ $systemd ]]; then
    ok "systemd runs as init ($(systemctl is-system-running || true))"
else
    ok "no init system"
fi

# --- goodix-fpd alone ---------------------------------------------------------
apt_get install /debs/goodix-fpd_*.deb
[[ -d /var/lib/goodix ]] || fail "/var/lib/goodix was not made"
[[ $(mode /var/lib/goodix) == 700 && $(owner /var/lib/goodix) == root:root ]] \
    || fail "/var/lib/goodix is $(mode /var/lib/goodix) $(owner /var/lib/goodix), expected 700 root:root"
ok "/var/lib/goodix is 700 root:root"
settings=/etc/goodix-fpd/sign-in.conf
[[ $(mode $settings) == 644 && $(owner $settings) == root:root ]] \
    || fail "$settings is $(mode $settings) $(owner $settings), expected 644 root:root"
dpkg-query -W -f='${Conffiles}' goodix-fpd | grep -q " $settings " \
    || fail "$settings is not a conffile of goodix-fpd"
ok "the sign-in settings are a conffile, 644 root:root"

if [[ $systemd ]]; then
    [[ $(unit_state) == inactive ]] || fail "installing started $unit: $(unit_state)"
    [[ -L /etc/systemd/system/dbus-$name.service ]] || fail "the unit's alias dbus-$name.service is not enabled"
    systemctl is-active --quiet dbus.service || fail "the system bus does not run"
    ok "the unit is enabled under its bus name and not started; the system bus runs"
else
    # The stock system bus, as its init script starts it.
    [[ -S /run/dbus/system_bus_socket ]] || /etc/init.d/dbus start >/dev/null
    [[ -S /run/dbus/system_bus_socket ]] || fail "the system bus did not start"
    ok "the system bus runs, without systemd"
fi

run root goodix-fp status
[[ $rc == 3 ]] || fail "status without a sensor library: exit $rc, expected 3: $out"
if [[ $systemd ]]; then
    # The unit fails at once, but the bus hears of it only when its
    # activation time-out (25 s) ends, so the client cannot name the cause.
    [[ $(unit_state) == failed ]] || fail "$unit is $(unit_state) without a sensor library"
    journalctl -b -u $unit | grep -q 'libfpgoodix\.so: cannot open shared object file' \
        || fail "the journal does not say the unit failed for want of libfpgoodix.so: $(journalctl -b -u $unit)"
    systemctl reset-failed $unit
else
    [[ $out == *"could not be started"* && $out == *libfpgoodix.so* && $out == *"its log: "* ]] \
        || fail "status without a sensor library does not name the cause and the log: $out"
fi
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
if [[ $systemd ]]; then
    [[ $(unit_state) == active && $(systemctl show -P MainPID $unit) == "$pids" ]] \
        || fail "the bus did not start the daemon as $unit: $(unit_state), MainPID $(systemctl show -P MainPID $unit), daemon $pids"
    ok "root's call started $unit ($pids) through the bus"
else
    ok "root's call started the daemon ($pids) through the bus"
fi

goodix-fp enroll --timeout 60 thumb >/enroll.log 2>&1 &
enroll=$!
touch_until enroll thumb $enroll
wait $enroll || fail "enroll failed (exit $?): $(cat /enroll.log)"
grep -qx enrolled /enroll.log || fail "enroll did not end enrolled: $(cat /enroll.log)"
[[ -f /var/lib/goodix/root/thumb ]] || fail "no template /var/lib/goodix/root/thumb"
ok "enrolled thumb for root"

goodix-fp verify --timeout 60 >/verify.log 2>&1 &
verify=$!
touch_until identify thumb $verify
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
    "verify" status; do
    # shellcheck disable=SC2086
    run nobody goodix-fp $command
    [[ $rc == 1 && $out == "goodix-fp: only root may use the fingerprint service; to enroll a finger for you: sudo goodix-fp enroll --id nobody FINGER" ]] \
        || fail "nobody's $command was not refused by the bus in a plain word (exit $rc): $out"
done
[[ -f /var/lib/goodix/root/thumb ]] || fail "nobody's refused delete removed the template"
ok "nobody is refused the methods and the properties: $out"

# --- the PAM module ----------------------------------------------------------------
auth_before=$(cat /etc/pam.d/common-auth)
apt_get install /debs/libpam-goodix_*.deb
grep -qw goodix /var/lib/pam/seen || fail "pam-auth-update did not take the profile: $(cat /var/lib/pam/seen)"
# Installing adds only the line that records password sign-ins, after them.
[[ $(grep -v 'pam_goodix\.so password-signed-in$' /etc/pam.d/common-auth) == "$auth_before" ]] \
    || fail "installing libpam-goodix changed common-auth beyond the record line: $(cat /etc/pam.d/common-auth)"
grep -qE '^auth[[:space:]]+optional[[:space:]]+pam_goodix\.so password-signed-in$' /etc/pam.d/common-auth \
    || fail "installing libpam-goodix did not add the record line: $(cat /etc/pam.d/common-auth)"
pam-auth-update --enable goodix
module_before_password() {
    local goodix_line unix_line
    goodix_line=$(grep -n '^auth.*pam_goodix\.so max-tries' /etc/pam.d/common-auth | cut -d: -f1)
    unix_line=$(grep -n '^auth.*pam_unix\.so' /etc/pam.d/common-auth | cut -d: -f1)
    [[ -n $goodix_line && -n $unix_line ]] && ((goodix_line < unix_line))
}
module_before_password || fail "enabled, the module is not before pam_unix: $(cat /etc/pam.d/common-auth)"
ok "pam-auth-update takes the profile: off until enabled, then before the password"

# --- sudo with the profile enabled ---------------------------------------------
# A user signs in to sudo with a finger: sudo passes PAM_SILENT, and the cue
# must show all the same. Root's finger stays enrolled: only alice's own
# finger signs her in.
apt_get install sudo
# sudo looks its host up by name.
grep -q "[[:space:]]$(hostname)\$" /etc/hosts || echo "127.0.1.1 $(hostname)" >>/etc/hosts
useradd --create-home alice
echo 'alice:a long password' | chpasswd
echo 'alice ALL=(ALL) ALL' >/etc/sudoers.d/alice
goodix-fp enroll --id alice --timeout 60 thumb >/enroll-alice.log 2>&1 &
enroll=$!
touch_until enroll alice-finger $enroll
wait $enroll || fail "alice's enrollment failed (exit $?): $(cat /enroll-alice.log)"

# sudo_as_alice LOG: sudo for alice in the background, on a terminal of its
# own (script) as a person would run it, so that what it shows arrives as it
# is shown; nothing is typed for 20 s, then the input ends. Everything in
# LOG.
sudo_as_alice() {
    runuser -u alice -- script -qfec "sudo -k id -un" /dev/null < <(sleep 20) >"$1" 2>&1 &
    sudo_pid=$!
}
wait_for_cue() {
    for _ in $(seq 200); do
        grep -q "Place your finger on the fingerprint reader" "$1" && return 0
        kill -0 $sudo_pid 2>/dev/null || break
        sleep 0.1
    done
    fail "sudo showed no finger cue: $(cat "$1")"
}
# With systemd, alice's own sudo is answered by her finger only while she
# has an active session on a local seat: logind stands in by python3-dbusmock
# (the container has no seat to sit at), first without her session.
if [[ $systemd ]]; then
    apt_get install python3-dbusmock
    systemctl stop systemd-logind.service
    systemctl mask --runtime systemd-logind.service >/dev/null 2>&1
    python3 -m dbusmock --system --template logind >/logind-mock.log 2>&1 &
    logind_mock=$!
    for _ in $(seq 100); do
        dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null \
            | grep -q "boolean true" && break
        sleep 0.1
    done
    sudo_as_alice /sudo-away.log
    wait $sudo_pid && fail "sudo without a finger or a password succeeded: $(cat /sudo-away.log)"
    grep -q "Place your finger" /sudo-away.log \
        && fail "sudo offered the finger to alice away from the seat: $(cat /sudo-away.log)"
    grep -q "password for alice" /sudo-away.log || fail "no password prompt: $(cat /sudo-away.log)"
    ok "sudo by alice without a session at the seat: the password at once"
    dbus-send --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 \
        org.freedesktop.DBus.Mock.AddSession string:c1 string:seat0 "uint32:$(id -u alice)" \
        string:alice boolean:true >/dev/null || fail "cannot give alice a session at the seat"
fi
# The password first, once since the start: the finger is not offered until
# then, and the password sign-in is recorded by the line after pam_unix.
runuser -u alice -- sudo -k -S id -un <<<'a long password' >/sudo-password.log 2>&1 \
    || fail "sudo with alice's password failed: $(cat -A /sudo-password.log)"
grep -q "Use your password: it is needed once after the machine starts" /sudo-password.log \
    || fail "sudo did not say why the finger is not offered: $(cat -A /sudo-password.log)"
grep -q "Place your finger" /sudo-password.log && fail "the finger was offered before the first password"
[[ $(stat -c %a /var/lib/goodix-fpd/sign-in) == 700 && $(stat -c %a "/var/lib/goodix-fpd/sign-in/$(id -u alice)") == 600 ]] \
    || fail "the sign-in record is not root's alone: $(ls -lR /var/lib/goodix-fpd /run/goodix-fpd 2>&1)"
runuser -u alice -- cat "/var/lib/goodix-fpd/sign-in/$(id -u alice)" 2>/dev/null \
    && fail "alice can read her sign-in record"
ok "sudo: the password first since the start, with the reason; the record root's alone"
sudo_as_alice /sudo-touch.log
wait_for_cue /sudo-touch.log
replies=
for _ in $(seq 300); do
    kill -0 $sudo_pid 2>/dev/null || break
    reply=$(goodix-sim-ctl touch alice-finger 2>&1 || true)
    replies="$replies $reply;"
    [[ $reply == "ok identify" ]] && break
    sleep 0.1
done
wait $sudo_pid || fail "sudo with alice's finger failed (exit $?): $(cat -A /sudo-touch.log); touches:$replies"
# The terminal echoes the end of input it was given as "^@".
said=$(tr -d '\r' </sudo-touch.log)
said=${said//^@/}
[[ ${said##*$'\n'} == root ]] || fail "sudo did not run the command: $(cat -A /sudo-touch.log)"
grep -q "password for alice" /sudo-touch.log && fail "sudo asked for the password after a match"
ok "sudo: the cue shows under PAM_SILENT, a touch runs the command"

start=$(date +%s)
sudo_as_alice /sudo-none.log
wait_for_cue /sudo-none.log
set +e
wait $sudo_pid
rc=$?
set -e
took=$(($(date +%s) - start))
((rc != 0)) || fail "sudo without a finger or a password succeeded: $(cat /sudo-none.log)"
grep -q "No finger was read in time" /sudo-none.log || fail "no time-out message: $(cat /sudo-none.log)"
grep -q "password for alice" /sudo-none.log || fail "no password prompt after the finger: $(cat /sudo-none.log)"
# The profile's budget is 15 s; giving back the reader takes at most 5 s more.
((took < 30)) || fail "the password prompt came after $took s"
ok "sudo without a touch: the password prompt after $took s (budget 15 s)"

# su alice typed by bob: alice's finger never answers somebody else's request.
useradd --create-home bob
runuser -u bob -- script -qfec "su alice -c 'id -un'" /dev/null </dev/null >/su-bob.log 2>&1 \
    && fail "su alice by bob without a password succeeded: $(cat /su-bob.log)"
grep -q "Place your finger" /su-bob.log && fail "su alice by bob offered her finger: $(cat /su-bob.log)"
grep -q "Password" /su-bob.log || fail "su alice by bob: no password prompt: $(cat /su-bob.log)"
if [[ $systemd ]]; then
    journalctl -q SYSLOG_FACILITY=10 | grep -q 'not offered to "alice": asked by "bob"' \
        || fail "no withheld line naming bob: $(journalctl -q SYSLOG_FACILITY=10 | tail -n 5)"
fi
ok "su alice typed by bob: the password at once, no finger offered"

# The same at every terminal, keys and touches row by row.
source /terminal.sh
if [[ $systemd ]]; then
    kill $logind_mock
    wait $logind_mock || true
    systemctl unmask --runtime systemd-logind.service >/dev/null 2>&1
fi

goodix-fp delete-all --id alice >/dev/null
rmdir /var/lib/goodix/alice

# --- the desktops' bridge --------------------------------------------------------
# fprintd's files of the same names, as its package would have put them.
fprintd_files=(/usr/share/dbus-1/system-services/net.reactivated.Fprint.service
    /usr/share/dbus-1/system.d/net.reactivated.Fprint.conf
    /usr/share/polkit-1/actions/net.reactivated.fprint.device.policy)
for file in "${fprintd_files[@]}"; do
    mkdir -p "${file%/*}"
    echo "fprintd's $file" >"$file"
done
apt_get install /debs/goodix-fprint-bridge_*.deb
for file in "${fprintd_files[@]}"; do
    [[ $(cat "$file.fprintd") == "fprintd's $file" ]] || fail "fprintd's $file was not diverted aside"
    ! grep -q "fprintd's" "$file" || fail "$file is still fprintd's"
    [[ $(dpkg-divert --truename "$file") == "$file.fprintd" ]] || fail "no diversion of $file"
done
ok "fprintd's bus activation file, bus policy and polkit actions diverted aside"
# The bus reads its new policy and activation file by itself; a desktop's
# first call starts the bridge, which finds the reader through goodix-fpd.
for _ in $(seq 50); do
    run root dbus-send --system --print-reply --dest=net.reactivated.Fprint \
        /net/reactivated/Fprint/Manager net.reactivated.Fprint.Manager.GetDevices
    [[ $rc == 0 ]] && break
    sleep 0.2
done
[[ $rc == 0 && $out == *'object path "/net/reactivated/Fprint/Device/0"'* ]] \
    || fail "the bridge did not start or see the reader (exit $rc): $out"
ok "a call started the bridge by bus activation; it serves the reader"
apt_get remove goodix-fprint-bridge
for file in "${fprintd_files[@]}"; do
    [[ $(cat "$file") == "fprintd's $file" && ! -e $file.fprintd ]] \
        || fail "removing the bridge did not give fprintd its $file back"
done
[[ -z $(daemon_pids /usr/libexec/goodix-fprint-bridge) ]] || fail "the bridge runs after its removal"
rm -f "${fprintd_files[@]}"
ok "removed, the bridge stopped and gave fprintd its files back"

# --- upgrade -----------------------------------------------------------------------
old=$(daemon_pids)
[[ -n $old ]] || fail "no daemon runs before the upgrade"
apt_get install /debs-next/goodix-fpd_*.deb /debs-next/goodix-fpd-simulator_*.deb /debs-next/libpam-goodix_*.deb
next=$(dpkg-deb -f /debs-next/goodix-fpd_*.deb Version)
for package in goodix-fpd goodix-fpd-simulator libpam-goodix; do
    [[ $(dpkg-query -W -f '${Version} ${db:Status-Abbrev}' $package) == "$next ii " ]] \
        || fail "$package is not installed at $next: $(dpkg-query -W -f '${Version} ${db:Status-Abbrev}' $package)"
done
[[ -f /var/lib/goodix/root/thumb && $(mode /var/lib/goodix) == 700 ]] || fail "the upgrade lost the templates"
module_before_password || fail "the upgrade lost the PAM choice: $(cat /etc/pam.d/common-auth)"
[[ ! -d /proc/$old ]] || fail "the daemon that ran before the upgrade ($old) still runs"
if [[ $systemd ]]; then
    # Restarted by the packages, without a call.
    new=$(daemon_pids)
    [[ -n $new && $(unit_state) == active && $(systemctl show -P MainPID $unit) == "$new" ]] \
        || fail "$unit was not restarted after the upgrade: $(unit_state), daemon '$new'"
fi
run root goodix-fp list
[[ $rc == 0 && $out == thumb ]] || fail "root's list after the upgrade (exit $rc): $out"
new=$(daemon_pids)
[[ -n $new && $new != "$old" && $(readlink /proc/$new/exe) == "$daemon" ]] \
    || fail "after the upgrade the daemon is '$new' running '$(readlink /proc/$new/exe 2>/dev/null)', before it was $old"
ok "upgraded to $next: templates and the PAM choice kept, the daemon restarted ($old -> $new)"

# --- debian/tests/smoke on the upgraded packages ------------------------------------
apt_get install pamtester
/smoke >/smoke.log 2>&1 || fail "debian/tests/smoke (exit $?): $(cat /smoke.log)"
[[ -f /var/lib/goodix/root/thumb && ! -e /var/lib/goodix/root/smoke-thumb ]] \
    || fail "the smoke test did not leave the templates as it found them: $(find /var/lib/goodix)"
ok "debian/tests/smoke: $(grep -c '^ok: ' /smoke.log) checks passed, the PAM sign-in among them"

# --- the vendor's library in the simulator's place ------------------------------
apt_get remove goodix-fpd-simulator
[[ -z $(daemon_pids) ]] || fail "the daemon still runs after the simulator was removed: $(daemon_pids)"
[[ -z $(ldconfig -p | grep 'libfpgoodix\.so ' || true) ]] || fail "a libfpgoodix.so is still found"
[[ ! -e /run/goodix-sim ]] || fail "the simulator's /run/goodix-sim is left after its removal"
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
if [[ $systemd ]]; then
    [[ $(unit_state) != active ]] || fail "$unit is still active after remove"
fi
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
left=$(find / -xdev \( -path /proc -o -path /debs -o -path /debs-next -o -path /vendor \) -prune \
    -o -iname '*goodix*' -print)
[[ $left == /usr/local/lib/libfpgoodix.so ]] \
    || fail "left behind after purge, besides the vendor's library: $left"
[[ -z $(dpkg-query -W -f '${Package} ${Status}\n' '*goodix*' 2>/dev/null | grep -v not-installed || true) ]] \
    || fail "dpkg still knows: $(dpkg-query -W '*goodix*')"
ok "purge deleted the templates; only the vendor's library stays"
