# SPDX-License-Identifier: MIT
# What the LAN driver's scripts share: their arguments (LAUNCHER LAN_DRIVER SEED), the driver loaded
# with ctypes as a Python program loads it, the bench of the seed, and the checks' lines ("ok ..."
# or "FAIL ..."), the script's exit status saying whether any failed.
import ctypes
import subprocess
import sys

launcher, driver, seed = sys.argv[1:4]
gpib = ctypes.CDLL(driver)
gpib.ThreadIberr.restype = ctypes.c_int
ERR, TIMO, RQS, EDVR, T1s, T10s = 0x8000, 0x4000, 0x800, 0, 11, 13
_failed = []


def expect(what, ok):
    print(("ok " if ok else "FAIL ") + what, flush=True)
    if not ok:
        _failed.append(what)


def bench(*words):
    return subprocess.run([launcher, *words, f"GPIB_SIM_SEED={seed}"], capture_output=True, text=True, timeout=30)


def finish():
    sys.exit(1 if _failed else 0)
