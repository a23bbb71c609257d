#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the run itself costs, on the simulated bench with both pauses answered at once (input from
# /dev/null): the whole run's wall time against the 50 ms wait it must make, its peak memory, and the
# same sequence done in Python through ctypes, the tool a lab user would otherwise reach for.
# Beside the program as built (its C++ runtime linked in) on the simulated driver: the same program
# on the shared C++ runtime, as it was linked before, and the program on a simulated driver that
# links its own C++ runtime in, so that no libstdc++ is loaded at all, as with the open Linux GPIB
# driver's libgpib, which is C (both built here: benchmarks/CMakeLists.txt).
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

cmake --build "$build" --target picoamp_shared_runtime picoamp_sim_runtime_inside >/dev/null ||
  { echo "bench: cannot build picoamp_shared_runtime and picoamp_sim_runtime_inside in $build" >&2; exit 2; }
shared_runtime="$build/benchmarks/shared-runtime/picoamp"
c_like_driver="$build/benchmarks/driver-runtime-inside"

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
  --command-name "picoamp, shared C++ runtime" "$shared_runtime" \
  --command-name "bare 50 ms process" "$work/sleep-50ms" \
  --command-name "python3 + ctypes" "$python benchmarks/ctypes_run.py"

# hyperfine gives all its commands one environment: the other driver is measured in a run of its own.
LD_LIBRARY_PATH="$c_like_driver" hyperfine -N --style basic --warmup 10 --runs 200 \
  --export-json "$work/c-like-timings.json" --command-name "picoamp, driver without libstdc++" "$build/picoamp"

peak_kib() { /usr/bin/time -f "%M" "$@" </dev/null 2>&1 >/dev/null | tail -n 1; }
picoamp_kib=$(peak_kib "$build/picoamp")
shared_kib=$(peak_kib "$shared_runtime")
c_like_kib=$(LD_LIBRARY_PATH=$c_like_driver peak_kib "$build/picoamp")
bare_kib=$(peak_kib "$work/sleep-50ms")
python_kib=$(peak_kib "$python" benchmarks/ctypes_run.py)

"$python" - "$work/timings.json" "$work/c-like-timings.json" "$picoamp_kib" "$python_kib" "$shared_kib" "$bare_kib" "$c_like_kib" <<'PY'
import json, sys
results = {r["command"]: r for timings in sys.argv[1:3] for r in json.load(open(timings))["results"]}
picoamp, bare, python = results["picoamp"], results["bare 50 ms process"], results["python3 + ctypes"]
shared = results["picoamp, shared C++ runtime"]
c_like = results["picoamp, driver without libstdc++"]
picoamp_kib, python_kib, shared_kib, bare_kib, c_like_kib = (int(k) for k in sys.argv[3:8])
ratio = picoamp["mean"] / 0.050
verdict = lambda ok: "met" if ok else "MISSED"
print()
print(f"whole run          {picoamp['mean'] * 1e3:7.2f} ms +- {picoamp['stddev'] * 1e3:.2f}   "
      f"{ratio:.3f} x the 50 ms floor (target at most 1.05: {verdict(ratio <= 1.05)})")
print(f"bare 50 ms process {bare['mean'] * 1e3:7.2f} ms +- {bare['stddev'] * 1e3:.2f}   "
      f"{bare['mean'] / 0.050:.3f} x: what starting and ending any process adds here")
print(f"peak memory        {picoamp_kib / 1024:7.2f} MiB           (target under 4 MiB: {verdict(picoamp_kib < 4096)})")
print()
rows = [("the program's C++ runtime linked in (as built)", picoamp, picoamp_kib),
        ("the same, the driver without libstdc++", c_like, c_like_kib),
        ("the program on the shared libstdc++ (before)", shared, shared_kib),
        ("bare 50 ms process", bare, bare_kib)]
print(f"{'':46} {'whole run':>10} {'over bare':>10} {'peak memory':>12}")
for name, timing, kib in rows:
    print(f"{name:46} {timing['mean'] * 1e3:7.2f} ms {(timing['mean'] - bare['mean']) * 1e3:+7.2f} ms "
          f"{kib / 1024:8.2f} MiB")
print()
print(f"python3 + ctypes   {python['mean'] * 1e3:7.2f} ms, {python['mean'] / picoamp['mean']:.2f} x picoamp's time; "
      f"peak memory {python_kib / 1024:.2f} MiB, {python_kib / picoamp_kib:.2f} x picoamp's")
PY
