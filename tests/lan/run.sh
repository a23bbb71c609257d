#!/bin/sh
# SPDX-License-Identifier: MIT
# The picoamp binary through the LAN driver to the bench as a LAN/GPIB gateway prints, and exits
# with, exactly what it does on a bench of its own of the same settings: case by case, in a private
# network namespace (the bench answering the portmapper on 111 there, the driver asking it), and
# once across two addresses.
# With the Windows build's folder and PICOAMP_WINE64, PICOAMP_WINESERVER and WINEPREFIX, the same
# cases for the Windows program on the Windows LAN driver under that Wine (the 64-bit one, or the
# 32-bit one that qemu-user runs). Wine makes a program's sockets in the prefix's wineserver, so
# that server must start in the namespace: in a prefix of this test's own it does; with
# PICOAMP_WINE_SUITE_PREFIX=1 the prefix is the suite's, whose server the fixture started outside
# (tests/wine32/start.sh), and which the test holds alone: that server is ended before, and started
# again outside after, as the fixture leaves it. PICOAMP_LAN_CASES names the cases to run (run,
# resistor, address, nobody, overflow, reply; all of them when unset), for a Wine that is slow.
# Usage: run.sh LAUNCHER PICOAMP LAN_DRIVER_FOLDER [WINDOWS_BUILD]; exits 77 (skipped) without a
# namespace.
set -u
if [ "${PICOAMP_IN_NAMESPACE:-}" != 1 ]; then
    unshare -n true 2>/dev/null || { echo "skipped: no private network namespace here (unshare -n)"; exit 77; }
    if [ "${PICOAMP_WINE_SUITE_PREFIX:-}" != 1 ]; then
        PICOAMP_IN_NAMESPACE=1 exec unshare -n sh "$0" "$@"
    fi
    "$PICOAMP_WINESERVER" -k 2>/dev/null
    "$PICOAMP_WINESERVER" -w 2>/dev/null
    PICOAMP_IN_NAMESPACE=1 unshare -n sh "$0" "$@"
    status=$?
    # The namespace's server ended with the run (below); the prefix's own, given back here, must not
    # hold the test's output open.
    "$PICOAMP_WINESERVER" -p60 </dev/null >/dev/null 2>&1
    exit $status
fi
launcher=$1 picoamp=$2 lan=$3 windows=${4:-}
ip link set lo up 2>/dev/null || { echo "skipped: loopback cannot be brought up"; exit 77; }
folder=$(mktemp -d)
export XDG_RUNTIME_DIR="$folder"
status=0

# The program through the LAN driver, and on a bench of its own of the settings given: on Linux,
# or the Windows program under Wine (beside a copy of the Windows LAN driver, as Windows finds a
# program's driver).
throughTheGateway() {
    if [ -n "$windows" ]; then
        printf '\n\n' | GPIB_LAN_GATEWAY=127.0.0.1 "$PICOAMP_WINE64" "$folder/win/picoamp.exe"
    else
        printf '\n\n' | LD_LIBRARY_PATH="$lan" GPIB_LAN_GATEWAY=127.0.0.1 "$picoamp"
    fi
}
onItsOwn() {
    if [ -n "$windows" ]; then
        printf '\n\n' | "$PICOAMP_WINE64" "$windows/picoamp-bench.exe" GPIB_SIM_SHARED=0 "$@" -- "$windows/picoamp.exe"
    else
        printf '\n\n' | "$launcher" GPIB_SIM_SHARED=0 "$@" -- "$picoamp"
    fi
}
if [ -n "$windows" ]; then
    [ -d "$WINEPREFIX" ] || "$PICOAMP_WINE64" wineboot -i >/dev/null 2>&1 || { echo "FAIL no Wine prefix"; exit 1; }
    "$PICOAMP_WINE64" cmd /c exit </dev/null >/dev/null 2>&1
    mkdir "$folder/win"
    cp "$windows/picoamp.exe" "$lan"/*.dll "$folder/win/"
fi

# One case: its key and name, then the bench's settings (as words).
check() {
    key=$1 name=$2
    shift 2
    case " ${PICOAMP_LAN_CASES:-$key} " in *" $key "*) ;; *) return ;; esac
    "$launcher" gateway GPIB_SIM_SEED=$$ "$@" >/dev/null 2>"$folder/gateway.err" || {
        echo "FAIL $name: the gateway: $(cat "$folder/gateway.err")"; status=1; return; }
    throughTheGateway >"$folder/lan.out" 2>&1
    echo "exit $?" >>"$folder/lan.out"
    "$launcher" stop GPIB_SIM_SEED=$$ "$@" >/dev/null
    onItsOwn "$@" >"$folder/own.out" 2>&1
    echo "exit $?" >>"$folder/own.out"
    if cmp -s "$folder/lan.out" "$folder/own.out"; then
        echo "ok $name"
    else
        echo "FAIL $name: through the gateway"
        cat "$folder/lan.out"
        echo "on a bench of its own"
        cat "$folder/own.out"
        status=1
    fi
}

check run "the picoammeter's run"
check resistor "another resistor" GPIB_SIM_RESISTANCE=1e6
check address "the instrument at another address" GPIB_SIM_ADDRESS=9
check nobody "nobody on the bus" GPIB_SIM_POWER=0
check overflow "an overflow" "GPIB_SIM_REPLY=ODCA+9.9999E+99\r\n"
check reply "a reply of its own" "GPIB_SIM_REPLY=NDCV+1.23450E-03\r\n"

if [ -n "$windows" ]; then
    "$PICOAMP_WINESERVER" -k 2>/dev/null
    "$PICOAMP_WINESERVER" -w 2>/dev/null
    rm -rf "$folder"
    [ $status -eq 0 ] && echo "PASS"
    exit $status
fi

# The tap in front of the LAN driver: a networked bench recorded, and replayed on a bench of its own.
"$launcher" gateway GPIB_SIM_SEED=$$ >/dev/null
printf '\n\n' | GPIB_LAN_GATEWAY=127.0.0.1 "$launcher" record --driver "$lan/libgpib.so.0" "$folder/bench.yaml" \
    -- "$picoamp" >"$folder/lan.out" 2>&1
"$launcher" stop GPIB_SIM_SEED=$$ >/dev/null
printf '\n\n' | "$launcher" GPIB_SIM_SHARED=0 "GPIB_SIM_BENCH=$folder/bench.yaml" -- "$picoamp" >"$folder/own.out" 2>&1
if grep -q 'bench files need libyaml' "$folder/own.out"; then
    echo "ok recorded through the tap: not replayed, this build reads no bench files"
elif cmp -s "$folder/lan.out" "$folder/own.out" && grep -q 'Ichar je +3.00000E-10' "$folder/own.out"; then
    echo "ok recorded through the tap and replayed"
else
    echo "FAIL recorded through the tap and replayed"
    cat "$folder/lan.out" "$folder/own.out"
    status=1
fi

# The network failing under the driver: the gateway stopped in the middle of a read, then killed.
# Python loads the driver with ctypes; a driver built with AddressSanitizer needs its runtime first
# (and Python's own allocations are not this test's leaks).
asan=$(ldd "$lan/libgpib.so.0" 2>/dev/null | sed -n 's/.*libasan[^ ]* => \([^ ]*\).*/\1/p')
LD_PRELOAD="$asan" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" GPIB_LAN_GATEWAY=127.0.0.1 \
    /usr/bin/python3 "$(dirname "$0")/network_failing.py" "$launcher" "$lan/libgpib.so.0" $$ || status=1
# A service request told on the driver's interrupt channel.
LD_PRELOAD="$asan" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" GPIB_LAN_GATEWAY=127.0.0.1 \
    /usr/bin/python3 "$(dirname "$0")/service_requests.py" "$launcher" "$lan/libgpib.so.0" $$ || status=1

# No gateway there: the program reports it as a missing driver, the driver says why once.
said=$(printf '\n\n' | LD_LIBRARY_PATH="$lan" GPIB_LAN_GATEWAY=127.0.0.1:1 "$picoamp" 2>&1)
code=$?
expected="picoamp LAN GPIB driver: the gateway 127.0.0.1:1 cannot be reached (cannot connect to 127.0.0.1:1: Connection refused)
Error : Unable to open device
ibsta = 0x8000 iberr = 0"
if [ "$said" = "$expected" ] && [ $code -eq 1 ]; then
    echo "ok no gateway there"
else
    echo "FAIL no gateway there (exit $code): $said"
    status=1
fi
# Two hosts: the gateway on 127.0.0.2 only, the program's connections made from 127.0.0.3 (the
# namespace's loopback route says so), so that nothing passes by a shortcut of one address.
if ip route change local 127.0.0.0/8 dev lo src 127.0.0.3 table local 2>/dev/null; then
    "$launcher" gateway --listen 127.0.0.2 GPIB_SIM_SEED=$$ >/dev/null
    printf '\n\n' | LD_LIBRARY_PATH="$lan" GPIB_LAN_GATEWAY=127.0.0.2 "$picoamp" >"$folder/lan.out" 2>&1
    echo "exit $?" >>"$folder/lan.out"
    shown=$("$launcher" status GPIB_SIM_SEED=$$)
    "$launcher" stop GPIB_SIM_SEED=$$ >/dev/null
    printf '\n\n' | "$launcher" GPIB_SIM_SHARED=0 -- "$picoamp" >"$folder/own.out" 2>&1
    echo "exit $?" >>"$folder/own.out"
    case "$shown" in *"[127.0.0.3:"*"ibrd(16"*) from=yes ;; *) from=no ;; esac
    if cmp -s "$folder/lan.out" "$folder/own.out" && [ $from = yes ]; then
        echo "ok across two addresses"
    else
        echo "FAIL across two addresses (calls from 127.0.0.3: $from)"
        cat "$folder/lan.out"
        status=1
    fi
else
    echo "ok across two addresses: skipped, the loopback route cannot be changed here"
fi
rm -rf "$folder"
[ $status -eq 0 ] && echo "PASS"
exit $status
