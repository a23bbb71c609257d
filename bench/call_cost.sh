#!/usr/bin/env bash
# What one write and one read cost a C program on the simulated bench, in instant time (the
# library's own cost) and in real time (the conversion the instrument really takes is the floor).
#
#   bench/call_cost.sh [build-folder]        (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -e "$build/sim/libgpib.so.0" ] || { echo "bench: no $build/sim/libgpib.so.0; build first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 bench/call_cost.c "$build/sim/libgpib.so.0" -o "$work/call_cost" -Wl,-rpath,"$PWD/$build/sim"
echo "instant time: $(GPIB_SIM_REAL_TIME=0 "$work/call_cost" 50 10000)"
echo "real time:    $(GPIB_SIM_REAL_TIME=1 "$work/call_cost" 9 3)"
