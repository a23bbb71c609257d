# SPDX-License-Identifier: MIT
# What a VXI-11 write and read cost a PyVISA script (pyvisa-py) at the bench as a gateway: the
# median over batches of "R0X" written and a reading read back.
# Usage: gateway_pyvisa.py RESOURCE BATCHES PAIRS
import sys
import time
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
import pyvisa  # noqa: E402

resource, batches, pairs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
meter = pyvisa.ResourceManager("@py").open_resource(resource)
meter.read_termination = "\n"
each = []
for _ in range(batches):
    start = time.perf_counter_ns()
    for _ in range(pairs):
        meter.write("R0X")
        meter.read()
    each.append((time.perf_counter_ns() - start) / pairs)
meter.close()
each.sort()
print(f"{each[len(each) // 2]:.0f} ns per write+read (median of {batches} batches of {pairs}; "
      f"fastest {each[0]:.0f}, slowest {each[-1]:.0f})")
