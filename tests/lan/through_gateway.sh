#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs one program through the LAN driver to the bench as a LAN/GPIB gateway, in a private network
# namespace of its own: loopback only, its own port 111 (the bench answers the portmapper there)
# and its own folder of benches, so that runs side by side never meet. The program gets this
# script's standard streams as they are (closed, full or unreadable ones included) and nothing
# else is written to them; the script exits with the program's status.
#
# The gateway writes each client's calls in the transcript it was asked for, each line marked with
# the client's address and port: TRANSCRIPT gets them without the mark, as a program's own bench
# writes them.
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
folder=$(mktemp -d) || exit 125
export XDG_RUNTIME_DIR="$folder"
# Nor a gateway file of the user's: GPIB_LAN_GATEWAY names the gateway alone.
export XDG_CONFIG_HOME="$folder/config"
# The gateway's transcript, of this run alone.
calls="$folder/transcript"
stop() {
    "$launcher" stop </dev/null >/dev/null 2>&1
}
if ! "$launcher" gateway "$@" "GPIB_SIM_TRANSCRIPT=$calls" </dev/null >/dev/null 2>"$folder/gateway.err"; then
    echo "$me: the gateway did not start: $(cat "$folder/gateway.err")" >&2
    stop
    rm -rf "$folder"
    exit 125
fi
# Bounded, so that the gateway is stopped even when the program hangs (well within the test's own
# timeout).
LD_LIBRARY_PATH="$lan" GPIB_LAN_GATEWAY=127.0.0.1 timeout -k 5 40 "$program"
status=$?
[ $status -eq 124 ] && echo "$me: the program did not end within 40 s" >&2
stop
if [ -e "$calls" ] && ! sed 's/^\[127\.0\.0\.1:[0-9]*\] //' "$calls" 2>/dev/null >>"$transcript"; then
    echo "$me: $transcript cannot be written" >&2
    status=125
fi
rm -rf "$folder"
exit $status
