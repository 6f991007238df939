#!/bin/bash
# The PAM module as installed: the module, its profiles and its man page in
# the staging root, and pam-auth-update taking the profiles: the finger off
# after --package, before the Unix password once enabled, an earlier choice
# kept, gone when disabled; the line that records password sign-ins on from
# --package, after pam_permit (so only a granted sign-in reaches it), which
# the finger's success jumps to as well. pam-auth-update runs in a private mount namespace over
# copies of /etc/pam.d, /usr/share/pam-configs, /var/lib/pam and debconf's
# database, so the machine's own PAM stacks are never touched (checked).
# Environment: STAGE, PAMDIR, PROFILEDIR, MANDIR (full paths).
set -euo pipefail

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

module=$PAMDIR/pam_goodix.so
profile=$PROFILEDIR/goodix
password_profile=$PROFILEDIR/goodix-password
manual=$MANDIR/man8/pam_goodix.8

for entry in "$module 644" "$profile 644" "$password_profile 644" "$manual 644"; do
    read -r path mode <<<"$entry"
    if [[ ! -f $STAGE$path || -L $STAGE$path ]]; then
        fail "$path is not installed as a regular file"
        continue
    fi
    actual=$(stat -c %a "$STAGE$path")
    [[ $actual == "$mode" ]] || fail "$path has mode $actual, expected $mode"
done
if [[ -f $STAGE$module ]]; then
    exported=$(nm -D --defined-only "$STAGE$module" | awk '{print $3}' | sort | tr '\n' ' ')
    [[ $exported == "pam_sm_authenticate pam_sm_setcred " ]] \
        || fail "$module exports '$exported', expected 'pam_sm_authenticate pam_sm_setcred '"
    if ldd "$STAGE$module" | grep -qiE 'qt5|not found'; then
        fail "$module links Qt or misses a library: $(ldd "$STAGE$module")"
    fi
fi
if [[ -f $STAGE$manual ]]; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$STAGE$manual" 2>&1 >/dev/null || true)
    [[ -z $warnings ]] || fail "$manual: $warnings"
fi
[[ -f $STAGE$profile && -f $STAGE$password_profile ]] || { echo "FAIL: no profiles, nothing more to check" >&2; exit 1; }

if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: pam-auth-update needs root for its private mount namespace"
    exit 77
fi
command -v pam-auth-update >/dev/null || { echo "FAIL: pam-auth-update is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
before=$(cat /etc/pam.d/common-* /var/lib/pam/* 2>/dev/null | sha256sum)
cp "$STAGE$profile" "$work/profile"
cp "$STAGE$password_profile" "$work/password-profile"

# Runs in the namespace: the copies, then the steps; each step's stack is
# kept in $work for the checks below.
cat >"$work/inside.sh" <<'INSIDE'
set -eu
work=$1
for dir in /etc/pam.d /usr/share/pam-configs /var/lib/pam /var/cache/debconf; do
    copy=$work/copy$(echo "$dir" | tr / _)
    mkdir -p "$copy"
    [ -d "$dir" ] && cp -a "$dir/." "$copy/"
    mkdir -p "$dir"
    mount --bind "$copy" "$dir"
done
cp "$work/profile" /usr/share/pam-configs/goodix
cp "$work/password-profile" /usr/share/pam-configs/goodix-password
export DEBIAN_FRONTEND=noninteractive
step() {
    name=$1
    shift
    if pam-auth-update "$@" >"$work/$name.log" 2>&1; then echo 0; else echo $?; fi >"$work/$name.status"
    cp /etc/pam.d/common-auth "$work/$name.auth"
}
step package --package
step enable --enable goodix
step again --package
step disable --disable goodix
INSIDE
unshare --mount --propagation private sh "$work/inside.sh" "$work" \
    || fail "the private namespace could not be set up"

after=$(cat /etc/pam.d/common-* /var/lib/pam/* 2>/dev/null | sha256sum)
[[ $before == "$after" ]] || fail "the machine's own PAM configuration changed"

# line_of FILE PATTERN: number of the first line matching, or 0.
line_of() { grep -nE "$2" "$1" | head -n 1 | cut -d: -f1 || true; }

for step in package enable again disable; do
    status=$(cat "$work/$step.status" 2>/dev/null || echo missing)
    [[ $status == 0 ]] || fail "pam-auth-update ($step) exited with $status: $(cat "$work/$step.log" 2>/dev/null)"
done
goodix_line() { line_of "$work/$1.auth" '^auth[[:space:]].*pam_goodix\.so max-tries'; }
record_line() { line_of "$work/$1.auth" '^auth[[:space:]]+optional[[:space:]]+pam_goodix\.so password-signed-in$'; }

[[ -z $(goodix_line package) ]] \
    || fail "--package enabled the profile, which must stay off until chosen: $(cat "$work/package.auth")"
# The record line: after pam_permit in every step, the finger on or off.
for step in package enable again disable; do
    record=$(record_line "$step")
    permit=$(line_of "$work/$step.auth" '^auth[[:space:]]+required[[:space:]]+pam_permit\.so')
    if [[ -z $record || -z $permit ]] || ((record < permit)); then
        fail "after $step, the record line is not after pam_permit: $(cat "$work/$step.auth")"
    fi
done
# Where the finger's success goes: past pam_deny, to pam_permit and on to the
# record line, which must see that the finger granted it.
auth_lines=$(grep -E '^auth[[:space:]]' "$work/enable.auth")
finger_at=$(grep -nE 'pam_goodix\.so max-tries' <<<"$auth_lines" | cut -d: -f1)
permit_at=$(grep -nE 'pam_permit\.so' <<<"$auth_lines" | cut -d: -f1)
skip=$(sed -n "${finger_at}p" <<<"$auth_lines" | sed -nE 's/.*\[success=([0-9]+) .*/\1/p')
[[ -n $skip && -n $permit_at ]] && ((finger_at + skip + 1 == permit_at)) \
    || fail "the finger's success does not land on pam_permit: $(cat "$work/enable.auth")"
for step in enable again; do
    goodix=$(goodix_line "$step")
    unix=$(line_of "$work/$step.auth" '^auth[[:space:]].*pam_unix\.so')
    if [[ -z $goodix || -z $unix ]]; then
        fail "after $step, common-auth lacks the module or pam_unix: $(cat "$work/$step.auth")"
        continue
    fi
    ((goodix < unix)) || fail "after $step, the finger does not come before the password: $(cat "$work/$step.auth")"
    # Ctrl-C at the terminal (PAM_ABORT) ends the whole sign-in.
    grep -qE '^auth[[:space:]]+\[success=[0-9]+ abort=die default=ignore\][[:space:]]+pam_goodix\.so max-tries=2 timeout=15$' \
        "$work/$step.auth" || fail "after $step, the module's line is not as profiled: $(cat "$work/$step.auth")"
    # A password typed at the finger prompt is checked by pam_unix, which
    # takes it only with try_first_pass.
    sed -n "${unix}p" "$work/$step.auth" | grep -qw try_first_pass \
        || fail "after $step, pam_unix after the module lacks try_first_pass: $(cat "$work/$step.auth")"
done
[[ -z $(goodix_line disable) ]] || fail "--disable left the module in: $(cat "$work/disable.auth")"

if ((failures)); then
    exit 1
fi
echo "PAM module, profile and man page installed; pam-auth-update takes the profile"
