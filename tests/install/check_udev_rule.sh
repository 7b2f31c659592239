#!/usr/bin/env bash
# talvex-udev-rule against a made-up sysfs in a scratch folder: a USB serial
# adapter below a root hub (which has a vendor and product of its own), a
# CDC-ACM modem whose serial number holds characters udev would read as a
# pattern or as the end of the string, a device without a serial number, a
# platform serial port; the rule printed, with --symlink a stable /dev
# name, and --install replacing a device's rule in the file while keeping
# another's (and refusing a link name another device's rule makes).
#
# usage: tests/install/check_udev_rule.sh
# Prints "ok NAME" or "FAIL NAME: why" per check, then "udev-rule: N passed,
# M failed"; the exit status is 1 when anything failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
writer=$root/dist/talvex-udev-rule
scratch=$(mktemp -d "${TMPDIR:-/tmp}/talvex-udev.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
ok() { echo "ok $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }

sys=$scratch/sys
mkdir -p "$sys/class/tty"
# usb_device FOLDER VENDOR PRODUCT [SERIAL]: the attributes of a USB device.
usb_device() {
    mkdir -p "$sys/devices/$1"
    echo "$2" >"$sys/devices/$1/idVendor"
    echo "$3" >"$sys/devices/$1/idProduct"
    echo "Maker $2" >"$sys/devices/$1/manufacturer"
    echo "Modem $3" >"$sys/devices/$1/product"
    [ $# -lt 4 ] || printf '%s\n' "$4" >"$sys/devices/$1/serial"
}
# tty NAME FOLDER: the tty's class entry, a link to its place in the tree.
tty() {
    mkdir -p "$sys/devices/$2"
    echo 188:0 >"$sys/devices/$2/dev"
    ln -s "../../devices/$2" "$sys/class/tty/$1"
}
hub=pci0000:00/0000:00:14.0/usb1
usb_device "$hub" 1d6b 0002
usb_device "$hub/1-2" 0403 6001 A1B2C3
mkdir -p "$sys/devices/$hub/1-2/1-2:1.0" && echo 00 >"$sys/devices/$hub/1-2/1-2:1.0/bInterfaceNumber"
tty ttyUSB0 "$hub/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0"
usb_device "$hub/1-3" 0baf 0303 'x"1*|[a] é'
tty ttyACM0 "$hub/1-3/1-3:1.0/tty/ttyACM0"
usb_device "$hub/1-4" 0572 1329
tty ttyACM1 "$hub/1-4/1-4:1.0/tty/ttyACM1"
tty ttyS0 platform/serial8250/tty/ttyS0

run() { "$writer" --sysfs "$sys" "$@" 2>"$scratch/err"; }

# device | the rule's match | a word of its comment
while IFS='|' read -r device match said; do
    name="rule for $device"
    want="ACTION!=\"remove\", SUBSYSTEM==\"tty\", $match, ENV{ID_MM_DEVICE_IGNORE}=\"1\""
    if ! out=$(run "$device"); then
        fail "$name" "failed: $(cat "$scratch/err")"
    elif [ "$(echo "$out" | sed -n 2p)" != "$want" ] || [ "$(echo "$out" | wc -l)" != 2 ]; then
        fail "$name" "printed: $out"
    elif ! echo "$out" | head -1 | grep -q "^# .*$said"; then
        fail "$name" "comment: $(echo "$out" | head -1)"
    else
        ok "$name"
    fi
done <<'EOF'
/dev/ttyUSB0|ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A1B2C3"|Maker 0403 Modem 6001 (serial A1B2C3), ttyUSB0
ttyACM0|ATTRS{idVendor}=="0baf", ATTRS{idProduct}=="0303", ATTRS{serial}=="x?1???a????"|serial x?1???a????
ttyACM1|ATTRS{idVendor}=="0572", ATTRS{idProduct}=="1329"|no serial number: every 0572:1329 device matches
EOF

# A link to the device (as under /dev/serial/by-id/) is followed, even
# where the device node itself is not there.
ln -s /dev/ttyUSB0 "$scratch/usb-Maker_Modem_A1B2C3-if00-port0"
if out=$(run "$scratch/usb-Maker_Modem_A1B2C3-if00-port0") && echo "$out" | grep -q 'serial}=="A1B2C3"'; then
    ok "a link to the device"
else
    fail "a link to the device" "$out $(cat "$scratch/err")"
fi

# What is refused, with its status and the reason.
while IFS='|' read -r status reason args; do
    # shellcheck disable=SC2086
    out=$(run $args)
    got=$?
    if [ "$got" != "$status" ]; then
        fail "refused: $args" "status $got, not $status ($out)"
    elif ! grep -q -- "$reason" "$scratch/err"; then
        fail "refused: $args" "said: $(cat "$scratch/err")"
    else
        ok "refused: ${args:-no device}"
    fi
done <<'EOF'
1|ttyS0 is not on USB|ttyS0
1|no tty device ttyUSB9|/dev/ttyUSB9
1|does not name a tty device|..
2|no device named|
2|one device only|ttyUSB0 ttyACM0
2|unknown option --frob|--frob ttyUSB0
2|not a name for /dev|--symlink sub/modem ttyUSB0
2|not a name for /dev|--symlink .hidden ttyUSB0
2|not a name for /dev|--symlink modem$1 ttyUSB0
2|could be a kernel tty's name|--symlink ttyUSB7 ttyUSB0
2|--symlink needs a value|ttyUSB0 --symlink
EOF

# --symlink: the same rule, giving the device a name of its own in /dev,
# and that name said as the one for the settings file.
if out=$(run --symlink modem /dev/ttyUSB0) &&
        [ "$(echo "$out" | sed -n 2p)" = 'ACTION!="remove", SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A1B2C3", ENV{ID_MM_DEVICE_IGNORE}="1", SYMLINK+="modem"' ] &&
        grep -q 'device = in the settings file: /dev/modem$' "$scratch/err"; then
    ok "--symlink gives the device /dev/NAME"
else
    fail "--symlink gives the device /dev/NAME" "$out $(cat "$scratch/err")"
fi

# --install: a new file with its header, a second device added, the first
# written again replacing its rule (and the comment above it), not adding.
rules=$scratch/rules.d/70-talvex-modem.rules
mkdir -p "$scratch/rules.d"
install() { run --install --no-reload --rules "$rules" "$1" >/dev/null; }
if install ttyUSB0 && install ttyACM1 && install /dev/ttyUSB0; then
    usb=$(grep -c 'serial}=="A1B2C3"' "$rules")
    acm=$(grep -c 'idProduct}=="1329"' "$rules")
    comments=$(grep -c '^# Maker' "$rules")
    mode=$(stat -c %a "$rules")
    if [ "$usb" = 1 ] && [ "$acm" = 1 ] && [ "$comments" = 2 ] && [ "$mode" = 644 ] &&
            head -1 "$rules" | grep -q '^# USB modems kept off ModemManager' &&
            [ "$(wc -l <"$rules")" = 5 ] && [ -z "$(ls -A "$scratch/rules.d" | grep -v 70-talvex)" ]; then
        ok "--install replaces a device's rule and keeps the others"
    else
        fail "--install replaces a device's rule and keeps the others" "mode $mode: $(cat "$rules")"
    fi
else
    fail "--install" "$(cat "$scratch/err")"
fi
# The device's rule replaced by one with a link, and again by one with
# another name: one rule for it, whatever it did before; the other
# device's rule kept. A name another device's rule gives is refused, and
# the file left as it was.
if run --install --no-reload --rules "$rules" --symlink modem ttyUSB0 >/dev/null &&
        run --install --no-reload --rules "$rules" --symlink pager-modem ttyUSB0 >/dev/null &&
        [ "$(grep -c 'serial}=="A1B2C3"' "$rules")" = 1 ] &&
        grep -q 'serial}=="A1B2C3", ENV{ID_MM_DEVICE_IGNORE}="1", SYMLINK+="pager-modem"$' "$rules" &&
        [ "$(grep -c 'idProduct}=="1329"' "$rules")" = 1 ] && [ "$(wc -l <"$rules")" = 5 ]; then
    ok "--install --symlink replaces the device's rule"
else
    fail "--install --symlink replaces the device's rule" "$(cat "$rules" "$scratch/err")"
fi
before=$(cat "$rules")
if run --install --no-reload --rules "$rules" --symlink pager-modem ttyACM1 >/dev/null; then
    fail "--install --symlink of a name another device has" "succeeded: $(cat "$rules")"
elif ! grep -q "another device's rule makes /dev/pager-modem" "$scratch/err" ||
        [ "$(cat "$rules")" != "$before" ] || [ -n "$(ls -A "$scratch/rules.d" | grep -v 70-talvex)" ]; then
    fail "--install --symlink of a name another device has" "$(cat "$scratch/err") $(cat "$rules")"
else
    ok "--install --symlink of a name another device has is refused"
fi

if run --install --no-reload --rules "$scratch/none/x.rules" ttyUSB0 >/dev/null; then
    fail "--install into a missing folder" "succeeded"
else
    ok "--install into a missing folder fails"
fi

if "$writer" --help | grep -q '^usage: talvex-udev-rule'; then ok "--help"; else fail "--help" "no usage line"; fi
if sh -n "$writer" && head -1 "$writer" | grep -qx '#!/bin/sh'; then ok "plain sh"; else fail "plain sh" "not sh"; fi

echo "udev-rule: $passed passed, $failed failed"
[ "$failed" = 0 ]
