#!/bin/sh
# SPDX-License-Identifier: MIT
# The bench as a LAN/GPIB gateway with independent clients from Debian, in a private network
# namespace of its own (its own 127.0.0.1, where the bench answers the portmapper on 111 itself,
# touching no port of the machine): a C program on the shared bench, PyVISA with pyvisa-py and a
# liblxi program over VXI-11, each seeing what the others did to the one instrument.
# With MODE rpcbind, Debian's rpcbind runs in the namespace: the gateway registers with it, takes
# over the entry a killed gateway left, and takes its own back at the stop.
# With MODE wine, LAUNCHER and PICOAMP are the Windows programs, run by the wine64 that
# PICOAMP_WINE64 names in the prefix WINEPREFIX names: the Windows bench's server is the gateway,
# answering on 111 itself as on Windows, and the clients are Linux's. Wine makes a program's sockets
# in its wineserver, so the prefix is one no wineserver outside the namespace serves: this test's
# own, its server started in here and ended at the end (PICOAMP_WINESERVER).
# Usage: run.sh MODE LAUNCHER PICOAMP PYVISA_CLIENT [LXI_CLIENTS], MODE own, rpcbind or wine, the
# liblxi clients separated by ";"; exits
# 77 (skipped) without a namespace, or for rpcbind without rpcbind.
set -u
if [ "${PICOAMP_IN_NAMESPACE:-}" != 1 ]; then
    if ! unshare -n true 2>/dev/null; then
        echo "skipped: no private network namespace here (unshare -n needs root or user namespaces)"
        exit 77
    fi
    # rpcbind keeps its socket and lock in /run: a mount namespace gives it a /run of its own.
    [ "$1" = rpcbind ] && mounts=-m || mounts=
    PICOAMP_IN_NAMESPACE=1 exec unshare -n $mounts sh "$0" "$@"
fi
mode=$1 launcher=$2 picoamp=$3 pyvisa_client=$4 lxi_clients=${5:-}
ip link set lo up 2>/dev/null || { echo "skipped: loopback cannot be brought up"; exit 77; }
folder=$(mktemp -d)
export XDG_RUNTIME_DIR="$folder"
status=0
fail() { echo "FAIL $*"; status=1; }
if [ "$mode" = wine ]; then
    [ -d "$WINEPREFIX" ] || "$PICOAMP_WINE64" wineboot -i >/dev/null 2>&1 || { echo "FAIL no Wine prefix"; exit 1; }
    # The services Wine starts with its first program would keep this test's output open.
    "$PICOAMP_WINE64" cmd /c exit </dev/null >/dev/null 2>&1
fi
# A bench of the test's own settings, no other test's; the Windows console's line ends made Linux's.
seed=$$
bench() {
    if [ "$mode" = wine ]; then
        "$PICOAMP_WINE64" "$launcher" "$@" | tr -d '\r'
    else
        "$launcher" "$@"
    fi
}
portmapper="served by the bench itself on 127.0.0.1:111"
rpcbind=""
if [ "$mode" = rpcbind ]; then
    command -v rpcbind >/dev/null && command -v rpcinfo >/dev/null || { echo "skipped: no rpcbind"; exit 77; }
    mount -t tmpfs picoamp-run /run || { echo "skipped: no /run of the test's own"; exit 77; }
    rpcbind -f -w &
    rpcbind=$!
    k=0
    until rpcinfo -p 127.0.0.1 >/dev/null 2>&1; do
        k=$((k + 1)); [ $k -lt 50 ] || { echo "FAIL rpcbind does not answer"; exit 1; }; sleep 0.1
    done
    portmapper="registered with the system's portmapper on 111"
    # A gateway killed leaves its entry behind: the next takes it over.
    bench gateway GPIB_SIM_SEED=$seed >/dev/null || fail "the first gateway"
    rpcinfo -p 127.0.0.1 | grep -q '395183 *1 *tcp' || fail "the first gateway is not registered"
    pid=$(bench status GPIB_SIM_SEED=$seed | sed -n 's/.*(server pid \([0-9]*\),.*/\1/p')
    kill -9 "$pid"
    k=0
    while kill -0 "$pid" 2>/dev/null && [ $k -lt 50 ]; do k=$((k + 1)); sleep 0.1; done
fi

names=$(bench gateway GPIB_SIM_SEED=$seed) || fail "picoamp-bench gateway: $names"
# The front panel page shares the bench too, where the server serves one.
page=$(bench panel GPIB_SIM_SEED=$seed 2>/dev/null) || page=""
[ "$names" = "TCPIP0::127.0.0.1::gpib0,22::INSTR" ] || fail "the resource names: $names"
said=$(printf '\n\n' | bench GPIB_SIM_SEED=$seed -- "$picoamp") || fail "picoamp on the shared bench: $said"
case "$said" in *"Ichar je +3.00000E-10"*) ;; *) fail "picoamp read: $said" ;; esac
/usr/bin/python3 "$pyvisa_client" "$names" || status=1
for lxi_client in $(echo "$lxi_clients" | tr ';' ' '); do
    "$lxi_client" 127.0.0.1 || status=1
done
if [ -n "$page" ]; then
    if /usr/bin/python3 - "$page" <<'PY'
import http.client, sys
address = sys.argv[1]
page = http.client.HTTPConnection("127.0.0.1", int(address.split(":")[2].split("/")[0]), timeout=10)
page.request("GET", "/events", headers={"X-Panel-Key": address.split("key=")[1]})
stream = page.getresponse()
while not (line := stream.readline()).startswith(b"data:"):
    pass
sys.exit(0 if b'"client":"127.0.0.1:' in line and b'"pid":' in line else 1)
PY
    then
        echo "ok the page shows the program's and the network clients' calls"
    else
        fail "the page does not show a network client's calls"
    fi
fi
shown=$(bench status GPIB_SIM_SEED=$seed)
case "$shown" in *"gateway: VXI-11 core channel at 127.0.0.1:"*"$portmapper"*) ;;
    *) fail "the status: $shown" ;; esac
case "$shown" in *"[127.0.0.1:"*"ibwrt(16, \"V0.200X\", 7)"*) ;; *) fail "the clients' calls in the status: $shown" ;; esac
bench stop GPIB_SIM_SEED=$seed >/dev/null
if [ -n "$rpcbind" ]; then
    ! rpcinfo -p 127.0.0.1 | grep -q 395183 || fail "the gateway's entry outlived it"
    kill "$rpcbind"
    wait "$rpcbind" 2>/dev/null
fi
[ "$mode" != wine ] || "$PICOAMP_WINESERVER" -k 2>/dev/null
rm -rf "$folder"
[ $status -eq 0 ] && echo "PASS"
exit $status
