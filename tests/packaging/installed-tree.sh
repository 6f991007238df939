#!/bin/bash
# Checks the tree that cmake --install lays into the staging root STAGE:
# every expected file, its mode, and that the unit and activation files name
# the installed daemon.
# The bus policy, the activation file, the unit and the sign-in settings go
# to the system's own folders whatever the prefix; everything else stays
# under the prefix.
# Environment: STAGE, PREFIX, LIBEXECDIR, BINDIR, DATADIR, POLICYDIR,
# SERVICESDIR, UNITDIR, SYSCONFDIR, PAMDIR and PROFILEDIR (with the PAM module) (full
# paths), SOURCE_DIR, BUILD_DIR, EXPECT_CLIENT
# (0|1), EXPECT_SIMULATOR (ON|OFF or any CMake boolean).
set -euo pipefail

name=org.tarnel.Authenticate.Fingerprint.Goodix
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

is_on() {
    case "${1^^}" in 1 | ON | YES | TRUE | Y) return 0 ;; *) return 1 ;; esac
}

# expect_file PATH MODE: PATH exists in the stage as a regular file with MODE.
expect_file() {
    local path="$STAGE$1" mode
    if [[ ! -f $path || -L $path ]]; then
        fail "$1 is not installed as a regular file"
        return 1
    fi
    mode=$(stat -c %a "$path")
    [[ $mode == "$2" ]] || fail "$1 has mode $mode, expected $2"
}

# expect_line FILE LINE: FILE (in the stage) has exactly this line.
expect_line() {
    grep -qxF -- "$2" "$STAGE$1" || fail "$1 lacks the line '$2'"
}

[[ -d $STAGE ]] || { echo "FAIL: staging root $STAGE is missing" >&2; exit 1; }

daemon=$LIBEXECDIR/goodix-fpd
policy=$POLICYDIR/$name.conf
activation=$SERVICESDIR/$name.service
interface=$DATADIR/dbus-1/interfaces/$name.xml
unit=$UNITDIR/goodix-fpd.service

if expect_file "$daemon" 755; then
    # The installed daemon must not look for libraries in the build tree,
    # and must load the sensor library by its bare name from the library
    # search path, wherever that library is installed.
    dynamic=$(readelf -d "$STAGE$daemon")
    if grep -E 'R(UN)?PATH' <<<"$dynamic" | grep -qF "$BUILD_DIR"; then
        fail "$daemon keeps a run path into the build tree"
    fi
    needed=$(sed -n 's/.*(NEEDED).*\[\(.*fpgoodix.*\)\]$/\1/p' <<<"$dynamic")
    [[ $needed == libfpgoodix.so ]] \
        || fail "$daemon needs the sensor library as '$needed', not as 'libfpgoodix.so'"
fi

if is_on "$EXPECT_CLIENT"; then
    expect_file "$BINDIR/goodix-fp" 755 || true
fi
for page in man1/goodix-fp.1 man8/goodix-fpd.8; do
    if expect_file "$DATADIR/man/$page" 644; then
        grep -q '^\.TH ' "$STAGE$DATADIR/man/$page" || fail "$DATADIR/man/$page is no manual page"
    fi
done

# Where the PAM module and the bridge read it, with every setting at its
# default (commented out).
settings=$SYSCONFDIR/goodix-fpd/sign-in.conf
if expect_file "$settings" 644; then
    grep -q '^#lid-closed-means-password = yes$' "$STAGE$settings" \
        || fail "$settings does not show the lid setting at its default"
    if grep -v '^[[:space:]]*\(#\|$\)' "$STAGE$settings"; then
        fail "$settings changes a default"
    fi
fi

if expect_file "$interface" 644; then
    cmp -s "$SOURCE_DIR/dbus/$name.xml" "$STAGE$interface" \
        || fail "$interface differs from dbus/$name.xml"
fi

if expect_file "$policy" 644; then
    xmllint --noout "$STAGE$policy" || fail "$policy is not well-formed XML"
    grep -qF '<allow own="'"$name"'"/>' "$STAGE$policy" || fail "$policy lets nobody own $name"
fi

if expect_file "$activation" 644; then
    expect_line "$activation" "[D-BUS Service]"
    expect_line "$activation" "Name=$name"
    expect_line "$activation" "Exec=$daemon"
    expect_line "$activation" "User=root"
    expect_line "$activation" "SystemdService=goodix-fpd.service"
fi

if expect_file "$unit" 644; then
    expect_line "$unit" "ExecStart=$daemon"
    expect_line "$unit" "Type=dbus"
    expect_line "$unit" "BusName=$name"
fi

# Configured files keep no placeholder.
for f in "$activation" "$unit"; do
    if [[ -f $STAGE$f ]] && grep -n '@[A-Za-z_]*@' "$STAGE$f"; then
        fail "$f keeps an unconfigured @VARIABLE@"
    fi
done

# Everything but what the bus and systemd read stays under the prefix.
while IFS= read -r -d '' f; do
    rel=${f#"$STAGE"}
    case "$rel" in
    "$PREFIX"/* | "$UNITDIR"/* | "$POLICYDIR"/* | "$SERVICESDIR"/*) ;;
    "$SYSCONFDIR"/goodix-fpd/*) ;;
    "${PAMDIR:-/-}"/* | "${PROFILEDIR:-/-}"/*) ;;
    *) fail "$rel is installed outside $PREFIX" ;;
    esac
done < <(find "$STAGE" \( -type f -o -type l \) -print0)

# Nothing installed is writable by group or others.
while IFS= read -r f; do
    fail "${f#"$STAGE"} is writable by group or others"
done < <(find "$STAGE" -perm /022 ! -type l)

# The simulated sensor library is installed only when asked for.
simlibs=$(find "$STAGE" -name 'libfpgoodix.so*' | sed "s|^$STAGE||")
dropin=$UNITDIR/goodix-fpd.service.d/simulator.conf
if is_on "$EXPECT_SIMULATOR"; then
    [[ -n $simlibs ]] || fail "GOODIX_INSTALL_SIMULATOR is on but no libfpgoodix.so is installed"
    expect_file "$dropin" 644 && expect_line "$dropin" "RuntimeDirectory=goodix-sim"
else
    [[ -z $simlibs ]] || fail "GOODIX_INSTALL_SIMULATOR is off but the stage has: $simlibs"
    [[ ! -e $STAGE$dropin ]] || fail "$dropin is installed without the simulator"
fi

if ((failures)); then
    echo "$failures check(s) failed; the stage holds:" >&2
    (cd "$STAGE" && find . ! -type d -printf '%m %p\n' | sort) >&2
    exit 1
fi
echo "installed tree in $STAGE: all checks passed"
