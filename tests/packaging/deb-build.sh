#!/bin/bash
# Builds the Debian packages as a packager would: the project configured
# plainly (default prefix) as a Release build in its own tree, then cpack.
# The packages must come out under /usr all the same.
# Environment: SOURCE_DIR, BUILD (the tree), DEB_DIR (where the packages go),
# GENERATOR, CXX_COMPILER, QT5_DIR, CMAKE, CPACK.
set -euo pipefail

log=$(mktemp)
trap 'rm -f "$log"' EXIT
step() {
    local what=$1
    shift
    "$@" >"$log" 2>&1 || { tail -n 50 "$log" >&2; echo "FAIL: $what" >&2; exit 1; }
}
step "configuring the package build" "$CMAKE" -S "$SOURCE_DIR" -B "$BUILD" -G "$GENERATOR" \
    -DCMAKE_CXX_COMPILER="$CXX_COMPILER" -DQt5_DIR="$QT5_DIR" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DGOODIX_BENCH=OFF
step "building the package build" "$CMAKE" --build "$BUILD" -j2
# cpack would otherwise pack what an earlier run left in its staging folders.
rm -rf "$BUILD"/*.deb "$BUILD/_CPack_Packages"
step "cpack -G DEB" bash -c 'cd "$1" && "$2" -G DEB' sh "$BUILD" "$CPACK"
rm -rf "$DEB_DIR"
mkdir -p "$DEB_DIR"
cp "$BUILD"/*.deb "$DEB_DIR"/
ls "$DEB_DIR"
