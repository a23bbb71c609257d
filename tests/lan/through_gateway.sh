#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs one program through the LAN driver to the bench as a LAN/GPIB gateway, in a private network
# namespace of its own: loopback only, its own port 111 (the bench answers the portmapper there)
# and its own folder of benches, so that runs side by side never meet. The program gets this
# script's standard streams as they are (closed, full or unreadable ones included) and nothing
# else is written to them; the script exits with the program's status.
#
# The gateway writes no transcript (GPIB_SIM_TRANSCRIPT is a program's own setting, and the
# program's driver here is the LAN driver): TRANSCRIPT gets the bench's own record of the calls
# instead, the "last calls" of `picoamp-bench status` without the client's address before each.
# The fault script and the lying counts are a program's own settings too, which the gateway takes
# without applying: they are refused here rather than silently left out.
#
# Usage: through_gateway.sh LAUNCHER LAN_DRIVER_FOLDER TRANSCRIPT PROGRAM [SETTING=VALUE ...]
#        through_gateway.sh --can-run    (exits 0, or 77 with the reason on stdout)
# Exits 125, with the reason on stderr, when the namespace or the gateway cannot be had.
set -u
me=through_gateway.sh
# Why this cannot run here: on stdout and 77 for --can-run, else on stderr and 125.
cannot() {
    if [ "$probe" = yes ]; then
        echo "$1"
        exit 77
    fi
    echo "$me: $1" >&2
    exit 125
}
probe=no
[ "${1:-}" = --can-run ] && probe=yes
if [ "${PICOAMP_IN_NAMESPACE:-}" != 1 ]; then
    unshare -n true 2>/dev/null || cannot "no private network namespace here (unshare -n is not allowed)"
    PICOAMP_IN_NAMESPACE=1 exec unshare -n sh "$0" "$@"
fi
unset PICOAMP_IN_NAMESPACE
ip link set lo up 2>/dev/null || cannot "the private network namespace's loopback cannot be brought up (ip link set lo up)"
[ $probe = yes ] && exit 0
[ $# -ge 4 ] || { echo "usage: $me LAUNCHER LAN_DRIVER_FOLDER TRANSCRIPT PROGRAM [SETTING=VALUE ...]" >&2; exit 125; }

launcher=$1 lan=$2 transcript=$3 program=$4
shift 4
# Nothing of the test's environment reaches the bench but the settings given as words.
for name in $(env | sed -n 's/^\(GPIB_SIM_[A-Za-z0-9_]*\)=.*/\1/p'); do
    unset "$name"
done
for setting in "$@"; do
    case $setting in
    GPIB_SIM_TRANSCRIPT=* | GPIB_SIM_FAIL=* | GPIB_SIM_COUNT=*)
        echo "$me: ${setting%%=*} is a program's own setting, which the gateway does not apply" >&2
        exit 125
        ;;
    esac
done

folder=$(mktemp -d) || exit 125
export XDG_RUNTIME_DIR="$folder"
# Nor a gateway file of the user's: GPIB_LAN_GATEWAY names the gateway alone.
export XDG_CONFIG_HOME="$folder/config"
stop() {
    "$launcher" stop </dev/null >/dev/null 2>&1
    rm -rf "$folder"
}
if ! "$launcher" gateway "$@" </dev/null >/dev/null 2>"$folder/gateway.err"; then
    echo "$me: the gateway did not start: $(cat "$folder/gateway.err")" >&2
    stop
    exit 125
fi
# Bounded, so that the gateway is stopped even when the program hangs (well within the test's own
# timeout).
LD_LIBRARY_PATH="$lan" GPIB_LAN_GATEWAY=127.0.0.1 timeout -k 5 40 "$program"
status=$?
[ $status -eq 124 ] && echo "$me: the program did not end within 40 s" >&2
shown=$("$launcher" status </dev/null 2>&1)
stop
calls=$(printf '%s\n' "$shown" | sed -n '/^  last calls:/,$s/^    \[127\.0\.0\.1:[0-9]*\] //p')
kept=$(printf '%s\n' "$shown" | sed -n '/^  last calls:/,$p' | grep -c '^    ')
# The status keeps the last 20 calls (kRecentCalls in sim/sharing/server.h): a record that long may
# have lost its first.
if [ "$kept" -ge 20 ]; then
    echo "$me: the bench's record of the calls may be cut (20 kept)" >&2
    exit 125
fi
if [ -n "$calls" ] && ! printf '%s\n' "$calls" 2>/dev/null >>"$transcript"; then
    echo "$me: $transcript cannot be written" >&2
    exit 125
fi
exit $status
