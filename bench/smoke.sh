#!/bin/sh
# The benchmark's smoke test: goodix-bench --quick must finish with status 0
# (it fails itself when a reply or a signal is wrong or missing) and print
# its table and goals. No figure is judged.
#
#   smoke.sh PATH-OF-goodix-bench
set -eu
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$1" --quick >"$output"
cat "$output"
status=0
for row in "^Machine: " "^| figure | goodix-fpd | Qt minimal | sd-bus minimal | fprintd |" \
    "^| ListFingers, unknown id, 1 client: calls/s | [0-9]" \
    "^| Reports → signals, debug output off: signals/s | [0-9]" \
    "^| Start-up, exec to answering: ms | [0-9]" \
    "^| Cold start by bus activation, first call to its reply: ms | [0-9]" \
    "^| VmRSS idle: kB | [0-9]" \
    "^| Context switches in 1 s idle | [0-9]" "^Goals (goodix-fpd):"; do
    if ! grep -q -- "$row" "$output"; then
        echo "smoke: no line matching: $row" >&2
        status=1
    fi
done
# The sign-in is measured where the PAM module is built; else the run says so.
if ! grep -q -- "^| Sign-in, touch → pam_authenticate success (pam_goodix): median, µs | [0-9]" \
    "$output" && ! grep -q -- "^sign-in latency not measured: " "$output"; then
    echo "smoke: neither a sign-in figure nor why it is missing" >&2
    status=1
fi
# The bridge beside fprintd, where both run here; else the run says why not.
if ! grep -q -- "^| Sign-in, touch → pam_fprintd success: median, µs | [0-9]" "$output" \
    && ! grep -q -- "^the bridge beside fprintd not measured: " "$output"; then
    echo "smoke: neither the bridge's figures nor why they are missing" >&2
    status=1
fi
exit $status
