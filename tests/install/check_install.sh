#!/usr/bin/env bash
# Installs a build into scratch DESTDIRs, once with `cmake --install` and once
# with `make install PREFIX=...`, and checks what arrives: exactly the
# expected files with the right modes, a service unit whose ExecStart names
# the installed program under that prefix and that hears the program's
# readiness and keep-alives, manual pages that render
# without warnings, a unit that systemd-analyze verify accepts, alone and
# with the notify drop-in (where systemd is installed), and that drop-in's
# command line the unit's with --notify, notify examples that sh parses,
# programs that `make install` strips, a manual whose SYNOPSIS names
# every option and whose examples of the exit messages are the program's,
# every settings key in --help and the example settings file (which reads
# back with them all put in), and a bash completion of every option.
#
# usage: tests/install/check_install.sh [BUILD_DIR]
# Prints "ok NAME" or "FAIL NAME: why" per check, then "install: N passed,
# M failed"; the exit status is 1 when anything failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/talvex-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
ok() { echo "ok $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }

# What an install under PREFIX must hold, and nothing else. A trailing *
# marks a file that must be executable; the others must not be.
expected_files() {
    local p=${1#/}
    printf '%s\n' \
        "$p/bin/talvex*" \
        "$p/bin/talvex-modem-sim*" \
        "$p/sbin/talvex-udev-rule*" \
        "$p/lib/systemd/system/talvex@.service" \
        "$p/share/doc/talvex/examples/60-talvex.rules" \
        "$p/share/doc/talvex/examples/example.conf" \
        "$p/share/bash-completion/completions/talvex" \
        "$p/share/bash-completion/completions/talvex-udev-rule" \
        "$p/share/doc/talvex/examples/notify-http.sh*" \
        "$p/share/doc/talvex/examples/notify-mail.sh*" \
        "$p/share/doc/talvex/examples/notify-mqtt.sh*" \
        "$p/share/doc/talvex/examples/talvex@.service.d-notify.conf" \
        "$p/share/doc/talvex/examples/talvex.logrotate" \
        "$p/share/man/man1/talvex-modem-sim.1" \
        "$p/share/man/man1/talvex.1" \
        "$p/share/man/man8/talvex-udev-rule.8" | sort
}

installed_files() {
    (cd "$1" && find . -type f -o -type l) | sed 's|^\./||' | sort | while read -r f; do
        if [ -x "$1/$f" ]; then echo "$f*"; else echo "$f"; fi
    done
}

# stripped NAME FILE...: no debugging information nor symbol table left.
stripped() {
    local name=$1 program left=""
    shift
    for program in "$@"; do
        if ! readelf -S "$program" >/dev/null 2>&1; then
            left="$left ${program##*/} (not ELF)"
        elif readelf -S "$program" | grep -qE ' \.(debug_info|symtab) '; then
            left="$left ${program##*/}"
        fi
    done
    if [ -z "$left" ]; then ok "$name: programs stripped"
    else fail "$name: programs stripped" "debugging information or symbols in$left"; fi
}

# check_tree NAME DESTDIR PREFIX
check_tree() {
    local name=$1 dest=$2 prefix=$3
    local want got
    want=$(expected_files "$prefix")
    got=$(installed_files "$dest")
    if [ "$got" = "$want" ]; then
        ok "$name: files"
    else
        fail "$name: files" "$(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | tr '\n' ' ')"
    fi

    local unit=$dest$prefix/lib/systemd/system/talvex@.service
    local exec
    exec=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit" 2>/dev/null)
    if [ "$exec" != "$prefix/bin/talvex" ]; then
        fail "$name: unit" "ExecStart names '${exec}', not $prefix/bin/talvex"
    elif grep -q '@[A-Z_]*@' "$unit"; then
        fail "$name: unit" "unfilled placeholder: $(grep -o '@[A-Z_]*@' "$unit" | head -1)"
    else
        ok "$name: unit"
    fi

    # The drop-in first empties ExecStart, then gives the unit's command line
    # with --notify: one that drifted from the unit's would start the
    # program otherwise than the unit does.
    local docs=$dest$prefix/share/doc/talvex/examples
    local dropin=$docs/talvex@.service.d-notify.conf
    local unitline dropline
    unitline=$(sed -n 's/^ExecStart=//p' "$unit" 2>/dev/null)
    dropline=$(sed -n 's/^ExecStart=\(..*\)/\1/p' "$dropin" 2>/dev/null)
    if ! awk '/^ExecStart=$/ { if (!e) r++ } /^ExecStart=./ { e++ }
              END { exit !(r == 1 && e == 1) }' "$dropin" 2>/dev/null; then
        fail "$name: notify drop-in" "not one empty ExecStart= and then one command line"
    elif [ "${dropline%% *}" != "$prefix/bin/talvex" ]; then
        fail "$name: notify drop-in" "ExecStart names '${dropline%% *}', not $prefix/bin/talvex"
    elif [ "$dropline" != "$unitline --notify /usr/local/bin/talvex-notify" ]; then
        fail "$name: notify drop-in" "ExecStart=$dropline is not the unit's with --notify"
    elif grep -q '@[A-Z_]*@' "$dropin"; then
        fail "$name: notify drop-in" "unfilled placeholder: $(grep -o '@[A-Z_]*@' "$dropin" | head -1)"
    else
        ok "$name: notify drop-in"
    fi
    local script broken=""
    for script in notify-mail.sh notify-http.sh notify-mqtt.sh; do
        if ! head -1 "$docs/$script" 2>/dev/null | grep -qx '#!/bin/sh' ||
                ! sh -n "$docs/$script" 2>/dev/null; then
            broken="$broken $script"
        fi
    done
    if [ -z "$broken" ]; then ok "$name: notify examples"
    else fail "$name: notify examples" "not sh:$broken"; fi

    # The program says when it is up and feeds the watchdog from its
    # wakeups, which come at least once a minute: the unit must listen to
    # its main process and give the watchdog room for more than one wait.
    local type access watchdog
    type=$(sed -n 's/^Type=//p' "$unit" 2>/dev/null)
    access=$(sed -n 's/^NotifyAccess=//p' "$unit" 2>/dev/null)
    watchdog=$(sed -n 's/^WatchdogSec=\([0-9][0-9]*\)s\{0,1\}$/\1/p' "$unit" 2>/dev/null)
    if [ "$type" != notify ] || [ "$access" != main ]; then
        fail "$name: unit watchdog" "Type=${type} NotifyAccess=${access}, not notify and main"
    elif [ -z "$watchdog" ] || [ "$watchdog" -lt 120 ]; then
        fail "$name: unit watchdog" "WatchdogSec=${watchdog:-?} is not two minutes or more"
    else
        ok "$name: unit watchdog"
    fi
}

# The two ways in: cmake's own, and the Makefile's front door with another
# prefix (the unit's path must follow the prefix given at install time).
dest1=$scratch/cmake
if DESTDIR=$dest1 cmake --install "$build" --prefix /usr/local >"$scratch/cmake.log" 2>&1; then
    check_tree "cmake --install" "$dest1" /usr/local
else
    fail "cmake --install" "$(tail -3 "$scratch/cmake.log")"
fi

dest2=$scratch/make
if make -C "$root" install BUILD="$build" PREFIX=/opt/talvex DESTDIR="$dest2" >"$scratch/make.log" 2>&1; then
    check_tree "make install" "$dest2" /opt/talvex
    stripped "make install" "$dest2/opt/talvex/bin/talvex" "$dest2/opt/talvex/bin/talvex-modem-sim"
else
    fail "make install" "$(tail -3 "$scratch/make.log")"
fi

# The manual pages as installed render without a single warning.
linted=0
for page in man1/talvex.1 man1/talvex-modem-sim.1 man8/talvex-udev-rule.8; do
    path=$dest1/usr/local/share/man/$page
    page=${page#*/}
    if [ ! -f "$path" ]; then
        fail "man page $page" "not installed"
        continue
    fi
    if command -v mandoc >/dev/null; then
        linted=1
        if out=$(mandoc -Tlint "$path" 2>&1); then ok "man page $page: mandoc -Tlint"
        else fail "man page $page: mandoc -Tlint" "$out"; fi
    fi
    if command -v groff >/dev/null; then
        linted=1
        out=$(groff -ww -z -man "$path" 2>&1)
        if [ -z "$out" ]; then ok "man page $page: groff -ww"
        else fail "man page $page: groff -ww" "$out"; fi
    fi
done
[ "$linted" = 1 ] || fail "man page" "neither mandoc nor groff is installed (apt-get install mandoc)"

# The SYNOPSIS names every option of the command line's table, by its short
# or its long name.
synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH DESCRIPTION/p' "$root/man/talvex.1" | tr -d '\\')
missing=""
while read -r long short; do
    case $short in
        "'"?"'") printf '%s\n' "$synopsis" | grep -qw -- "-${short:1:1}" && continue ;;
    esac
    printf '%s\n' "$synopsis" | grep -q -- "--$long\b" || missing="$missing --$long"
done < <(sed -n 's/^ *{"\([a-z-]*\)", [a-z_]*, nullptr, \([^}]*\)},.*/\1 \2/p' "$root/src/app/options.cpp")
if [ -z "$(sed -n 's/^ *{"\([a-z-]*\)", .*/\1/p' "$root/src/app/options.cpp")" ]; then
    fail "man page talvex.1: SYNOPSIS" "no option table found in src/app/options.cpp"
elif [ -z "$missing" ]; then
    ok "man page talvex.1: SYNOPSIS lists every option"
else
    fail "man page talvex.1: SYNOPSIS" "missing$missing"
fi

# Every key the settings file takes (the form's, then the optional ones of
# the parser's table) is in --help and in the example settings file, where
# the optional ones are commented out; with them all put in (the notify
# program one that exists), the example is a settings file --check takes:
# status 1 for the device that is not there, not 2 for the settings.
keys=$( (sed -n 's/^ *{FormEntry::[a-zA-Z0-9]*, *"\([a-z0-9-]*\)".*/\1/p' "$root/src/shared/form_fields.h"
    sed -n '/optional\[\] = {/,/};/p' "$root/src/app/settings_file.cpp" | grep -o '"[a-z0-9-]*"' | tr -d '"') | sort -u)
help=$("$build/talvex" --help | tr -s ' \n,.;:()' '\n')
example=$root/dist/example.conf
missing_help="" missing_example=""
for key in $keys; do
    printf '%s\n' "$help" | grep -qx -- "$key" || missing_help="$missing_help $key"
    grep -qE "^#?$key +=" "$example" || missing_example="$missing_example $key"
done
if [ "$(echo "$keys" | wc -w)" -lt 17 ]; then
    fail "settings keys" "only $(echo $keys) found in the sources"
elif [ -n "$missing_help$missing_example" ]; then
    fail "settings keys" "not in --help:${missing_help:- none}; not in example.conf:${missing_example:- none}"
else
    ok "settings keys: every one in --help and in example.conf"
fi
sed -E 's/^#([a-z-]+ +=)/\1/; s|^(notify +=).*|\1 /bin/true|; s|^(device +=).*|\1 /nonexistent/modem|;
        s|^(log +=).*|\1 '"$scratch"'/example.log|' "$example" >"$scratch/example.conf"
"$build/talvex" --check -s "$scratch/example.conf" </dev/null >"$scratch/check.out" 2>"$scratch/check.err"
status=$?
if [ "$status" = 1 ] && grep -q '^settings: .*: read' "$scratch/check.out"; then
    ok "example.conf, every optional key put in, is read by --check"
else
    fail "example.conf with every key" "status $status: $(cat "$scratch/check.err")"
fi

# The bash completion offers every option of the command line's table.
completion=$root/dist/talvex.bash-completion
missing=""
while read -r long short; do
    grep -q -- "--$long\b" "$completion" || missing="$missing --$long"
    case $short in "'"?"'") grep -qE -- "(^|[ '])-${short:1:1}( |$)" "$completion" || missing="$missing -${short:1:1}" ;; esac
done < <(sed -n 's/^ *{"\([a-z-]*\)", [a-z_]*, nullptr, \([^}]*\)},.*/\1 \2/p' "$root/src/app/options.cpp")
if [ -z "$missing" ]; then ok "bash completion: every option"
else fail "bash completion" "missing$missing"; fi
if out=$(bash -c 'source "$1"; COMP_WORDS=(talvex --te); COMP_CWORD=1; _talvex; echo "${COMPREPLY[*]}"' _ "$completion" 2>&1) &&
        [ "$out" = --test-page ]; then
    ok "bash completion: talvex --te completes to --test-page"
else
    fail "bash completion" "talvex --te gave '$out'"
fi

# The manual's examples of what is said at exit are what the program says:
# each is in the expectations of the exit message's unit test (numbers
# aside).
examples=$(sed -n '/^\.SS Device errors at exit/,/^\.EE/p' "$root/man/talvex.1" |
    sed -n '/^talvex: /p' | sed 's/\\-/-/g; s/[0-9][0-9]*/N/g')
expected=$(sed 's/[0-9][0-9]*/N/g' "$root/tests/app/exit_message_test.cpp")
unlike=""
while IFS= read -r line; do
    printf '%s\n' "$expected" | grep -qF -- "\"$line\"" || unlike="$unlike [$line]"
done <<<"$examples"
if [ -z "$examples" ]; then
    fail "man page talvex.1: exit messages" "no example under Device errors at exit"
elif [ -z "$unlike" ]; then
    ok "man page talvex.1: exit messages as the program says them"
else
    fail "man page talvex.1: exit messages" "not what the program says:$unlike"
fi

# systemd-analyze verify checks that ExecStart's program exists, so it runs
# on a copy of the installed unit whose path points into the DESTDIR, with
# an instance name as a template needs. Its Documentation= check looks the
# page up with man(1): give it the installed one.
if command -v systemd-analyze >/dev/null; then
    units=$scratch/units
    mkdir -p "$units"
    sed "s|^ExecStart=/usr/local/|ExecStart=$dest1/usr/local/|" \
        "$dest1/usr/local/lib/systemd/system/talvex@.service" >"$units/talvex@.service"
    man=--man=yes
    command -v man >/dev/null || man=--man=no
    if out=$(cd "$units" && MANPATH=$dest1/usr/local/share/man \
            systemd-analyze verify "$man" ./talvex@tty8.service 2>&1) && [ -z "$out" ]; then
        ok "systemd-analyze verify talvex@tty8.service"
    else
        fail "systemd-analyze verify talvex@tty8.service" "$out"
    fi
    # Again with the notify drop-in in place, its program path pointing
    # into the DESTDIR the same way.
    mkdir -p "$units/talvex@.service.d"
    if ! sed "s|^ExecStart=/usr/local/|ExecStart=$dest1/usr/local/|" \
            "$dest1/usr/local/share/doc/talvex/examples/talvex@.service.d-notify.conf" \
            >"$units/talvex@.service.d/notify.conf"; then
        fail "systemd-analyze verify talvex@tty8.service with the notify drop-in" "no drop-in installed"
    elif out=$(cd "$units" && MANPATH=$dest1/usr/local/share/man \
            systemd-analyze verify "$man" ./talvex@tty8.service 2>&1) && [ -z "$out" ]; then
        ok "systemd-analyze verify talvex@tty8.service with the notify drop-in"
    else
        fail "systemd-analyze verify talvex@tty8.service with the notify drop-in" "$out"
    fi
else
    echo "(systemd-analyze not installed: the unit is not verified)"
fi

echo "install: $passed passed, $failed failed"
[ "$failed" = 0 ]
