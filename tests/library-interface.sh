#!/bin/bash
# The daemon and the sensor library meet only through the library's eleven
# C functions, and the daemon asks for the library by its bare file name, so
# that the vendor's library can take the simulator's place unchanged.
#   library-interface.sh DAEMON LIBRARY
set -euo pipefail
daemon=$1
library=$2

expected="FpAsyncEnrollFinger
FpAsyncIdentifyFingerWithoutAccountinfo
FpExit
FpGetVersion
FpInit
FpRefreshTemplates
FpS3StartSession
FpScanCancel
FpStartSession
FpStopSession
FpStoreTemplate"

exported=$(nm -D --defined-only "$library" | awk '{ print $3 }' | sort)
if [ "$exported" != "$expected" ]; then
    echo "FAIL: $library exports:"
    echo "$exported"
    exit 1
fi

needed=$(readelf -d "$daemon" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if ! grep -qx 'libfpgoodix.so' <<<"$needed"; then
    echo "FAIL: $daemon does not need libfpgoodix.so by that name; it needs:"
    echo "$needed"
    exit 1
fi
# Every function the daemon takes from the library is one of the eleven.
imported=$(nm -D --undefined-only "$daemon" | awk '$2 ~ /^Fp/ { print $2 }' | sort)
unexpected=$(comm -23 <(echo "$imported") <(echo "$expected"))
if [ -n "$unexpected" ]; then
    echo "FAIL: $daemon imports unknown library functions: $unexpected"
    exit 1
fi
echo "ok: $(wc -l <<<"$exported") functions exported, daemon needs libfpgoodix.so, imports $(wc -l <<<"$imported")"
