#!/bin/bash
# Builds the Debian packages as a maintainer does, `dpkg-buildpackage -us -uc
# -b` at the root of a copy of the source tree, and then the same packages
# one version later for the upgrade test: a changelog entry added to the
# copy (as `dch -i` would) and built again without cleaning, so the compiled
# tree is reused. Results: WORK/debs and WORK/debs-next (packages with their
# -dbgsym, .changes and .buildinfo); WORK/tree/goodix-fpd, the copy with the
# first version's changelog, for autopkgtest.
# Environment: SOURCE_DIR, WORK.
set -euo pipefail

for tool in dpkg-buildpackage dpkg-parsechangelog dh tar; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup)" >&2; exit 1; }
done
log=$WORK/build.log
step() {
    local what=$1
    shift
    echo "$what"
    "$@" >>"$log" 2>&1 || { tail -n 60 "$log" >&2; echo "FAIL: $what" >&2; exit 1; }
}

rm -rf "$WORK"
tree=$WORK/tree
src=$tree/goodix-fpd
mkdir -p "$src"
# The sources without anything built: in a checkout the files git knows
# (committed or new, not ignored, not deleted), else the tree without the
# build folders.
if git -C "$SOURCE_DIR" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$SOURCE_DIR" ls-files -z -co --exclude-standard \
        | (cd "$SOURCE_DIR" && while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done \
            | tar --null -T - -cf -) \
        | tar -C "$src" -xf -
else
    tar -C "$SOURCE_DIR" --exclude='./build*' --exclude='./obj-*' --exclude=./.git -cf - . | tar -C "$src" -xf -
fi

# collect DIR: the build's results, which dpkg-buildpackage puts beside the tree.
collect() {
    mkdir "$1"
    mv "$tree"/*.deb "$tree"/*.changes "$tree"/*.buildinfo "$1"/
    ls "$1"
}
step "dpkg-buildpackage -us -uc -b" bash -c 'cd "$1" && dpkg-buildpackage -us -uc -b -j2' sh "$src"
collect "$WORK/debs"

changelog=$src/debian/changelog
version=$(dpkg-parsechangelog -l "$changelog" -S Version)
maintainer=$(dpkg-parsechangelog -l "$changelog" -S Maintainer)
next=$(awk -F. -v OFS=. '{ $NF = $NF + 1; print }' <<<"$version")
cp "$changelog" "$WORK/changelog"
{
    printf 'goodix-fpd (%s) unstable; urgency=medium\n\n' "$next"
    printf '  * The same sources one version later, for the upgrade test.\n\n'
    printf ' -- %s  %s\n\n' "$maintainer" "$(date -R)"
    cat "$WORK/changelog"
} >"$changelog"
step "dpkg-buildpackage -us -uc -b -nc (version $next)" \
    bash -c 'cd "$1" && dpkg-buildpackage -us -uc -b -nc -j2' sh "$src"
collect "$WORK/debs-next"
cp "$WORK/changelog" "$changelog"
