#!/usr/bin/env bash
# What one write and one read cost a C program on the simulated bench, in instant time (the
# library's own cost) and in real time (the conversion the instrument really takes is the floor),
# on a bench of the program's own and on the shared bench: through the memory it shares with the
# bench's server (the default on Linux), and through the server's socket alone, where each call
# travels there and back (the round trip of a small message between two processes is its floor).
# Then two programs at once on the shared bench, and what the server uses of a CPU while a program
# attached to it calls nothing for 10 seconds.
#
#   benchmarks/call_cost.sh [build-folder]        (default: the source tree's build)
set -euo pipefail
# The folder as the caller names it, from where the caller is; the program's rpath needs it whole.
build=$(cd "${1:-$(dirname "$0")/../build}" 2>/dev/null && pwd) || { echo "bench: no build folder ${1:-build}" >&2; exit 2; }
cd "$(dirname "$0")/.."
[ -e "$build/sim/libgpib.so.0" ] || { echo "bench: no $build/sim/libgpib.so.0; build first" >&2; exit 2; }
work=$(mktemp -d)
# The shared bench this measurement starts lives in a folder of its own and is stopped at the end.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
trap '"$build/picoamp-bench" stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cc -O2 benchmarks/call_cost.c "$build/sim/libgpib.so.0" -o "$work/call_cost" -Xlinker -rpath -Xlinker "$build/sim"
cc -O2 benchmarks/round_trip.c -o "$work/round_trip"
cc -O2 benchmarks/attached_idle.c "$build/sim/libgpib.so.0" -o "$work/attached_idle" -Xlinker -rpath -Xlinker "$build/sim"
echo "own bench, instant time:    $(GPIB_SIM_SHARED=0 GPIB_SIM_REAL_TIME=0 "$work/call_cost" 50 10000)"
echo "own bench, real time:       $(GPIB_SIM_SHARED=0 GPIB_SIM_REAL_TIME=1 "$work/call_cost" 9 3)"
echo "shared bench, instant time: $(GPIB_SIM_SHARED=1 GPIB_SIM_REAL_TIME=0 "$work/call_cost" 21 2000)"
echo "  ... the socket alone:      $(GPIB_SIM_SHARED=1 GPIB_SIM_REAL_TIME=0 GPIB_SIM_SHARED_MEMORY=0 "$work/call_cost" 21 2000)"
# Two programs calling back to back at once, each on its own connection and memory.
GPIB_SIM_SHARED=1 GPIB_SIM_REAL_TIME=0 "$work/call_cost" 21 2000 >"$work/first" &
GPIB_SIM_SHARED=1 GPIB_SIM_REAL_TIME=0 "$work/call_cost" 21 2000 >"$work/second"
wait
echo "  ... two programs at once:  $(cat "$work/first")"
echo "                             $(cat "$work/second")"
# The server's CPU time (user and system, in clock ticks) over 10 s of a program attached and idle.
server=$("$build/picoamp-bench" status GPIB_SIM_SHARED=1 GPIB_SIM_REAL_TIME=0 | sed -n 's/.*(server pid \([0-9]*\),.*/\1/p')
ticks() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }
GPIB_SIM_SHARED=1 GPIB_SIM_REAL_TIME=0 "$work/attached_idle" 11 >"$work/idle" &
idle=$!
until grep -q attached "$work/idle" 2>/dev/null; do sleep 0.05; done
before=$(ticks)
sleep 10
after=$(ticks)
wait "$idle"
echo "  ... a program attached, idle 10 s: the server used $(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" \
  'BEGIN { printf "%.2f %% of a CPU", 100 * t / hz / 10 }')"
# The same own bench through the tap of picoamp-bench record and trace, the simulated driver as the
# real one: handing the calls on alone, then writing a trace, then recording.
tapped() { LD_LIBRARY_PATH="$build/tap" PICOAMP_TAP_DRIVER="$build/sim/libgpib.so.0" GPIB_SIM_SHARED=0 \
  GPIB_SIM_REAL_TIME=0 "$@"; }
echo "own bench, through the tap: $(tapped "$work/call_cost" 50 10000)"
echo "  ... tracing to a file:     $(PICOAMP_TAP_TRACE="$work/trace.log" tapped "$work/call_cost" 21 2000)"
echo "  ... recording:             $(PICOAMP_TAP_RECORD="$work/bench.yaml" tapped "$work/call_cost" 21 2000)"
# The same with the bench's front panel page served, and with a page open (an event stream reading
# every change, as a browser's would; curl stands in for the browser).
url=$("$build/picoamp-bench" panel GPIB_SIM_SHARED=1 GPIB_SIM_REAL_TIME=0) || url=""
if [ -n "$url" ]; then
  echo "shared bench, page served:  $(GPIB_SIM_SHARED=1 GPIB_SIM_REAL_TIME=0 "$work/call_cost" 21 2000)"
  if command -v curl >/dev/null; then
    curl -s -N -H "X-Panel-Key: ${url##*key=}" "${url%%\?*}events" >"$work/events" &
    page=$!
    sleep 0.5
    echo "shared bench, a page open:  $(GPIB_SIM_SHARED=1 GPIB_SIM_REAL_TIME=0 "$work/call_cost" 21 2000)" \
      "($(grep -c '^data:' "$work/events") events sent)"
    kill "$page"
  fi
fi
echo "two processes, one socket:  $("$work/round_trip" 100000)"
# The Python simulator lab users might pick instead, where it is installed (Debian does not package
# it, and the benchmark fetches nothing): a query of its default device, in process.
if /usr/bin/python3 -c 'import pyvisa_sim' 2>/dev/null; then
  echo "pyvisa-sim, in process:     $(/usr/bin/python3 -c '
import pyvisa, time
device = pyvisa.ResourceManager("@sim").open_resource("ASRL1::INSTR", read_termination="\n", write_termination="\r\n")
device.query("?IDN")
start = time.perf_counter()
for _ in range(20000):
    device.query("?IDN")
print(f"{(time.perf_counter() - start) / 20000 * 1e9:.0f} ns per query (20000 queries)")')"
else
  echo "pyvisa-sim, in process:     not installed here"
fi
