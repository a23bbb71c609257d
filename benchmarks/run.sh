#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the run itself costs, on the simulated bench with both pauses answered at once (input from
# /dev/null): the whole run's wall time against the 50 ms wait it must make, its peak memory, and the
# same sequence done in Python through ctypes, the tool a lab user would otherwise reach for.
#
#   benchmarks/run.sh [build-folder]        (default: the source tree's build; build it first with the
#                                       README's command)
set -euo pipefail
# The folder as the caller names it, from where the caller is.
build=$(cd "${1:-$(dirname "$0")/../build}" 2>/dev/null && pwd) || { echo "bench: no build folder ${1:-build}" >&2; exit 2; }
cd "$(dirname "$0")/.."

for tool in hyperfine /usr/bin/time python3 cc; do
  command -v "$tool" >/dev/null || { echo "bench: needs $tool (apt-get install hyperfine time python3 gcc)" >&2; exit 2; }
done
# The system's Python, as on a lab PC, rather than a version manager's shim with its own start-up.
python=$(command -v /usr/bin/python3 || command -v python3)
[ -x "$build/picoamp" ] && [ -e "$build/sim/libgpib.so.0" ] ||
  { echo "bench: no $build/picoamp or $build/sim/libgpib.so.0; build first" >&2; exit 2; }

export LD_LIBRARY_PATH="$build/sim"
# The program's own cost: the bench in instant time, so the conversion adds nothing.
export GPIB_SIM_REAL_TIME=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What any process that waits 50 ms costs here: starting, sleeping and ending, nothing else.
printf '#include <time.h>\nint main(void){struct timespec t={0,50000000};return nanosleep(&t,0);}\n' >"$work/sleep.c"
cc -O2 "$work/sleep.c" -o "$work/sleep-50ms"

hyperfine -N --style basic --warmup 10 --runs 200 --export-json "$work/timings.json" \
  --command-name picoamp "$build/picoamp" \
  --command-name "bare 50 ms process" "$work/sleep-50ms" \
  --command-name "python3 + ctypes" "$python benchmarks/ctypes_run.py"

peak_kib() { /usr/bin/time -f "%M" "$@" </dev/null 2>&1 >/dev/null | tail -n 1; }
picoamp_kib=$(peak_kib "$build/picoamp")
python_kib=$(peak_kib "$python" benchmarks/ctypes_run.py)

"$python" - "$work/timings.json" "$picoamp_kib" "$python_kib" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
picoamp, bare, python = results["picoamp"], results["bare 50 ms process"], results["python3 + ctypes"]
picoamp_kib, python_kib = int(sys.argv[2]), int(sys.argv[3])
ratio = picoamp["mean"] / 0.050
verdict = lambda ok: "met" if ok else "MISSED"
print()
print(f"whole run          {picoamp['mean'] * 1e3:7.2f} ms +- {picoamp['stddev'] * 1e3:.2f}   "
      f"{ratio:.3f} x the 50 ms floor (target at most 1.05: {verdict(ratio <= 1.05)})")
print(f"bare 50 ms process {bare['mean'] * 1e3:7.2f} ms +- {bare['stddev'] * 1e3:.2f}   "
      f"{bare['mean'] / 0.050:.3f} x: what starting and ending any process adds here")
print(f"peak memory        {picoamp_kib / 1024:7.2f} MiB           (target under 4 MiB: {verdict(picoamp_kib < 4096)})")
print(f"python3 + ctypes   {python['mean'] * 1e3:7.2f} ms, {python['mean'] / picoamp['mean']:.2f} x picoamp's time; "
      f"peak memory {python_kib / 1024:.2f} MiB, {python_kib / picoamp_kib:.2f} x picoamp's")
PY
