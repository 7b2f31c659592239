#!/usr/bin/env bash
# Builds the Debian package in a scratch folder (tools/make_deb.sh, which
# fails on any lintian tag up to the pedantic level; without the unit tests, which the
# sanitized build runs) and checks what it holds: exactly the expected
# files, the notify examples executable, the licence as DEP-5 with the
# text of LICENSE, a README for the manual and the examples, a maintainer
# that is the project, the logrotate file as a conffile, stripped programs with their
# debugging information in the -dbgsym package, the version of the program
# in the package's, the unit naming the packaged program and accepted by
# systemd-analyze verify, and maintainer scripts that sh parses.
# Skipped, and said so, where dpkg-buildpackage, debhelper or lintian are
# missing (tools/setup.sh deb installs them).
#
# usage: tests/install/check_deb.sh
# Prints "ok NAME" or "FAIL NAME: why" per check, then "deb: N passed,
# M failed"; the exit status is 1 when anything failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)

for tool in dpkg-buildpackage dh lintian; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "deb: skipped, $tool is not installed (tools/setup.sh deb installs the packaging tools)"
        echo "deb: 0 passed, 0 failed, 1 skipped"
        exit 0
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/talvex-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
ok() { echo "ok $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }
finish() {
    echo "deb: $passed passed, $failed failed"
    [ "$failed" = 0 ]
    exit
}

out=$scratch/out
if DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" "$root/tools/make_deb.sh" "$out" >"$scratch/make_deb.log" 2>&1; then
    ok "built, and lintian --pedantic --display-info reports nothing"
else
    fail "make_deb" "$(grep -E '^(E|W): |make_deb: ' "$scratch/make_deb.log" | tail -15)"
    finish
fi
deb=$(ls "$out"/talvex_*.deb)
dbgsym=$(ls "$out"/talvex-dbgsym_*.deb 2>/dev/null)

want=$(printf '%s\n' \
    etc/logrotate.d/talvex \
    etc/talvex/ \
    lib/systemd/system/talvex@.service \
    lib/udev/rules.d/60-talvex.rules \
    usr/bin/talvex \
    usr/bin/talvex-modem-sim \
    usr/sbin/talvex-udev-rule \
    usr/share/bash-completion/completions/talvex \
    usr/share/bash-completion/completions/talvex-udev-rule \
    usr/share/doc/talvex/README.Debian \
    usr/share/doc/talvex/changelog.gz \
    usr/share/doc/talvex/copyright \
    usr/share/doc/talvex/examples/example.conf \
    usr/share/doc/talvex/examples/notify-http.sh \
    usr/share/doc/talvex/examples/notify-mail.sh \
    usr/share/doc/talvex/examples/notify-mqtt.sh \
    usr/share/doc/talvex/examples/talvex@.service.d-notify.conf \
    usr/share/man/man1/talvex-modem-sim.1.gz \
    usr/share/man/man1/talvex.1.gz \
    usr/share/man/man8/talvex-udev-rule.8.gz)
# Files, and the one folder that is shipped empty.
got=$(dpkg-deb -c "$deb" | awk '{ print $1, $6 }' |
    sed -n 's|^-[^ ]* \./||p; s|^d[^ ]* \./etc/talvex/$|etc/talvex/|p' | sort)
if [ "$got" = "$want" ]; then ok "files"
else fail "files" "$(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | tr '\n' ' ')"; fi

# The notify examples are programs, to copy as they are; the rest of the
# documentation is read, not run.
modes=$(dpkg-deb -c "$deb" | awk '$6 ~ /^\.\/usr\/share\/doc\// && $1 ~ /^-/ { print $1, $6 }')
wrong=$(echo "$modes" | awk '($2 ~ /examples\/notify-[a-z]*\.sh$/) != ($1 == "-rwxr-xr-x") { print $2 }')
if [ -n "$modes" ] && [ -z "$wrong" ]; then ok "documentation modes: the notify examples 0755, the rest 0644"
else fail "documentation modes" "$(echo $wrong)"; fi

# The licence, machine-readable, and a README that leads to the manual and
# the examples.
tree=$scratch/tree
dpkg-deb -x "$deb" "$tree"
copyright=$tree/usr/share/doc/talvex/copyright
if head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
        grep -qx 'License: Expat' "$copyright" && grep -qx 'Copyright: 2027 The TALVEX developers' "$copyright" &&
        cmp -s <(sed -n '/^Permission/,$p' "$root/LICENSE" | tr -s ' \n' ' ') \
            <(sed -n '/^ Permission/,$p' "$copyright" | sed 's/^ \.$//; s/^ //' | tr -s ' \n' ' '); then
    ok "copyright: DEP-5, Expat, the text of LICENSE"
else
    fail "copyright" "not DEP-5 with LICENSE's Expat text"
fi
maintainer=$(dpkg-deb -f "$deb" Maintainer)
case $maintainer in
    "TALVEX developers <"*@*">") ok "maintainer: $maintainer" ;;
    *) fail "maintainer" "'$maintainer' does not name the project" ;;
esac
readme=$tree/usr/share/doc/talvex/README.Debian
if grep -q 'man talvex' "$readme" && grep -q 'examples/' "$readme"; then ok "README.Debian: the manual and the examples"
else fail "README.Debian" "does not point to the manual and the examples"; fi

conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles 2>/dev/null)
if [ "$conffiles" = /etc/logrotate.d/talvex ]; then ok "conffiles"
else fail "conffiles" "'$conffiles', not /etc/logrotate.d/talvex alone"; fi

left=""
for program in talvex talvex-modem-sim; do
    readelf -S "$tree/usr/bin/$program" | grep -qE ' \.(debug_info|symtab) ' && left="$left $program"
done
if [ -n "$left" ]; then
    fail "programs stripped" "debugging information or symbols in$left"
elif [ -z "$dbgsym" ] ||
        [ "$(dpkg-deb -c "$dbgsym" | grep -c '/usr/lib/debug/\.build-id/.*\.debug$')" -lt 2 ]; then
    fail "programs stripped" "no -dbgsym package with the two programs' debugging information"
else
    ok "programs stripped, their debugging information in $(basename "$dbgsym")"
fi

# The package's version is the program's, without the letters before it.
shown=$("$tree/usr/bin/talvex" --version | sed -n 's/^talvex \([^ ]*\) (build \(.*\))$/\1 \2/p')
version=$(dpkg-deb -f "$deb" Version)
if [ -n "$shown" ] && [ "$(echo "${shown%% *}" | sed 's/^[A-Za-z]*//')" = "$version" ] &&
        [ "${shown#* }" != unknown ]; then
    ok "version $version of talvex ${shown%% *}, build ${shown#* }"
else
    fail "version" "package $version, program says '$("$tree/usr/bin/talvex" --version)'"
fi

unit=$tree/lib/systemd/system/talvex@.service
if [ "$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")" != /usr/bin/talvex ]; then
    fail "unit" "ExecStart=$(sed -n 's/^ExecStart=//p' "$unit")"
elif grep -q '@[A-Z_]*@' "$unit"; then
    fail "unit" "unfilled placeholder"
elif command -v systemd-analyze >/dev/null; then
    units=$scratch/units
    mkdir -p "$units"
    sed "s|^ExecStart=/usr/bin/|ExecStart=$tree/usr/bin/|" "$unit" >"$units/talvex@.service"
    if out=$(cd "$units" && systemd-analyze verify --man=no ./talvex@tty8.service 2>&1) && [ -z "$out" ]; then
        ok "unit: systemd-analyze verify talvex@tty8.service"
    else
        fail "unit" "$out"
    fi
else
    ok "unit names /usr/bin/talvex (systemd-analyze not installed: not verified)"
fi

broken=""
control=$scratch/control
dpkg-deb -e "$deb" "$control"
for script in postinst prerm postrm; do
    [ -f "$control/$script" ] && sh -n "$control/$script" || broken="$broken $script"
done
if [ -z "$broken" ]; then ok "maintainer scripts"; else fail "maintainer scripts" "missing or not sh:$broken"; fi

finish
