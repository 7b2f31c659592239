#!/usr/bin/env bash
# Builds the Debian package from this source and checks it with lintian:
# the source is copied to OUT/talvex-VERSION (what git tracks or would
# track, as it is in the work tree), debian/changelog is written there from
# the program's version (src/shared/version.h, the one place it is kept),
# then `dpkg-buildpackage -us -uc -b` runs in the copy and lintian on what
# it built. The packages land in OUT.
#
# usage: tools/make_deb.sh [OUT]      (default: build-deb)
# JOBS=n sets the build's parallel jobs; DEB_BUILD_OPTIONS is passed on
# (nocheck builds the programs only and runs no unit test).
# The exit status is 1 when the build fails or lintian reports any tag up
# to the pedantic level (errors, warnings, information and pedantic
# notes), spelling-error-in-binary aside (see below). Its experimental tags are not looked at: they are guesses
# lintian itself does not stand by.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build-deb}" && cd "${1:-$root/build-deb}" && pwd)

# "D1.0" on the screen; a Debian version begins with a digit, so the
# letters before the number are left out: 1.0.
shown=$(sed -n 's/.*kVersion = "\([^"]*\)".*/\1/p' "$root/src/shared/version.h")
version=$(echo "$shown" | sed 's/^[A-Za-z]*//')
if ! [[ $version =~ ^[0-9][A-Za-z0-9.+~]*$ ]]; then
    echo "make_deb: no Debian version in kVersion '$shown' (src/shared/version.h)" >&2
    exit 1
fi

build_id=unknown
stamp=$(date -R)
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    build_id=$(git -C "$root" describe --always --dirty)
    stamp=$(date -R -d "@$(git -C "$root" log -1 --format=%ct)")
fi

copy=$out/talvex-$version
rm -rf "$copy"
mkdir -p "$copy"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf -) | tar -C "$copy" -xf -
else
    tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$copy" -xf -
fi

maintainer=$(sed -n 's/^Maintainer: //p' "$copy/debian/control")
cat >"$copy/debian/changelog" <<CHANGELOG
talvex ($version) unstable; urgency=medium

  * TALVEX version $shown, build $build_id.

 -- $maintainer  $stamp
CHANGELOG

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
rm -f "$out"/talvex_"$version"_* "$out"/talvex-dbgsym_"$version"_*
echo "make_deb: building talvex_${version}_$arch.deb in $out (log: $out/build.log)"
if ! (cd "$copy" && TALVEX_BUILD_ID=$build_id \
        dpkg-buildpackage -us -uc -b -j"${JOBS:-$(nproc)}") >"$out/build.log" 2>&1; then
    tail -30 "$out/build.log" >&2
    echo "make_deb: dpkg-buildpackage failed (all of it in $out/build.log)" >&2
    exit 1
fi

changes=$out/talvex_${version}_$arch.changes
echo "make_deb: lintian $changes"
# Every tag is shown and fails the build, the information and pedantic
# ones too, but one: spelling-error-in-binary reads the program with
# strings(1), which takes the machine code that builds short texts from
# immediates for words ("buil" of "build", "...RTS on" run into "the modem
# took none..."): it reports only such pieces, never a text of the
# program, and the texts are checked where they are written (the manual
# pages' spelling is checked all the same).
lintian --pedantic --display-info --suppress-tags spelling-error-in-binary \
    --fail-on error,warning,info,pedantic "$changes"
echo "make_deb: lintian --pedantic --display-info reports nothing (spelling-error-in-binary left out, see above)"
echo "make_deb: $out/talvex_${version}_$arch.deb"
