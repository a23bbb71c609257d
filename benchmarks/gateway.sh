#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a write and a read cost at the bench as a LAN/GPIB gateway, side by side in one run on
# loopback: a C program through liblxi, the same C program's GPIB calls through the LAN driver
# (lan/), and a PyVISA script (pyvisa-py) over VXI-11, the same pair as C calls on the shared bench,
# and two bare TCP round trips of the same sizes (the floor). In instant
# time, so the instrument's conversion adds nothing. Run as root it runs in a private network
# namespace, where the bench answers the portmapper on 111 itself; otherwise the system's rpcbind
# must run.
#
#   benchmarks/gateway.sh [build-folder]        (default: the source tree's build)
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" 2>/dev/null && pwd) || { echo "bench: no build folder ${1:-build}" >&2; exit 2; }
cd "$(dirname "$0")/.."
if [ "${PICOAMP_IN_NAMESPACE:-}" != 1 ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  PICOAMP_IN_NAMESPACE=1 exec unshare -n "$0" "$build"
fi
[ "${PICOAMP_IN_NAMESPACE:-}" != 1 ] || ip link set lo up
[ -e "$build/sim/libgpib.so.0" ] || { echo "bench: no $build/sim/libgpib.so.0; build first" >&2; exit 2; }
[ -e /usr/include/lxi.h ] || { echo "bench: needs liblxi-dev" >&2; exit 2; }
work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/run" GPIB_SIM_REAL_TIME=0 GPIB_SIM_SHARED=1
mkdir -m 700 "$XDG_RUNTIME_DIR"
trap '"$build/picoamp-bench" stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cc -O2 benchmarks/gateway_client.c -llxi -Wl,--allow-shlib-undefined -o "$work/gateway_client"
cc -O2 benchmarks/call_cost.c "$build/sim/libgpib.so.0" -o "$work/call_cost" -Xlinker -rpath -Xlinker "$build/sim"
cc -O2 benchmarks/call_cost.c "$build/lan/libgpib.so.0" -o "$work/call_cost_lan" -Xlinker -rpath -Xlinker "$build/lan"
resource=$("$build/picoamp-bench" gateway)
echo "C through liblxi over VXI-11:   $("$work/gateway_client" lxi 127.0.0.1 21 1000)"
echo "C through the LAN driver:       $(GPIB_LAN_GATEWAY=127.0.0.1 "$work/call_cost_lan" 21 1000)"
echo "PyVISA (pyvisa-py) over VXI-11: $(/usr/bin/python3 benchmarks/gateway_pyvisa.py "$resource" 11 200)"
echo "C calls on the shared bench:    $("$work/call_cost" 21 1000)"
echo "two bare TCP round trips:       $("$work/gateway_client" tcp 21 1000)"
