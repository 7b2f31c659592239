#!/usr/bin/env bash
# What the project needs from Debian's archive, in one list, and the one step
# that puts it in place.
#
# usage: tools/setup.sh [NEED...]
#   NEED is a column of the list below (build, e2e, install-check, deb,
#   format, fuzz); none means all of them but fuzz, which only `make fuzz` asks for.
# Whatever is already there costs nothing and prints nothing. As root the
# missing packages are installed with apt-get; as anyone else the apt-get
# line to run is printed and the exit status is 1.
set -euo pipefail

# package       needed for (a,b:      there when this exists: a command, or
#               for both)             an absolute path
packages() {
    cat <<'EOF'
g++             build,deb             g++
make            build,deb             make
cmake           build,deb             cmake
libgtest-dev    build,deb             /usr/include/gtest/gtest.h
python3         e2e                   python3
tmux            e2e                   tmux
strace          e2e                   strace
iaxmodem        e2e                   /usr/bin/iaxmodem
faketime        e2e                   faketime
mandoc          install-check         mandoc
clang-format    format                clang-format
dpkg-dev        deb                   dpkg-buildpackage
build-essential deb                   /usr/share/doc/build-essential
debhelper       deb                   dh
lintian         deb                   lintian
clang           fuzz                  clang++
libclang-rt-14-dev fuzz               /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
EOF
}

present() {
    case $1 in
        /*) [ -e "$1" ] ;;
        *) command -v "$1" >/dev/null 2>&1 ;;
    esac
}

# Whether a package's needs (a,b) include one of the asked ones; none
# asked: any need but fuzz alone.
wanted() {
    local needs=",$1," asked
    shift
    if [ $# -eq 0 ]; then
        [ "$needs" != ",fuzz," ]
        return
    fi
    for asked in "$@"; do
        case $needs in *",$asked,"*) return 0 ;; esac
    done
    return 1
}

known() {
    local package needs mark
    while read -r package needs mark; do
        wanted "$needs" "$1" && return 0
    done < <(packages)
    return 1
}

# The packages for the asked needs (all when none) whose mark is missing.
missing() {
    local package needs mark
    while read -r package needs mark; do
        wanted "$needs" "$@" || continue
        present "$mark" || echo "$package"
    done < <(packages)
}

for need in "$@"; do
    known "$need" || { echo "setup: no such need: $need (see $0)" >&2; exit 2; }
done

mapfile -t want < <(missing "$@" | sort -u)
[ ${#want[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
    echo "setup: this machine lacks ${want[*]}; as root, run:" >&2
    echo "  apt-get install ${want[*]}" >&2
    exit 1
fi

# Targets built side by side (make -j) may get here together: one installs,
# the others wait (on a lock of this file) and then find nothing left to do.
if command -v flock >/dev/null 2>&1; then
    exec 9<"$0"
    flock 9
    mapfile -t want < <(missing "$@" | sort -u)
    [ ${#want[@]} -eq 0 ] && exit 0
fi

echo "setup: installing ${want[*]}" >&2
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${want[@]}" >/dev/null

mapfile -t still < <(missing "$@" | sort -u)
if [ ${#still[@]} -gt 0 ]; then
    echo "setup: still missing after apt-get install: ${still[*]}" >&2
    exit 1
fi
