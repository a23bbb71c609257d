#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How far the front panel page runs behind the bench: a program (Python through ctypes) sets the
source, and an event stream, read as a browser reads it, waits for the event that shows the new
value. Prints the median and the slowest delay over the changes.

page_delay.py BUILD_DIR [CHANGES]"""
import ctypes
import http.client
import json
import random
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

build = os.path.abspath(sys.argv[1])
changes = int(sys.argv[2]) if len(sys.argv) > 2 else 50
runtime = tempfile.mkdtemp(prefix="page-delay-")
os.chmod(runtime, 0o700)
os.environ["XDG_RUNTIME_DIR"] = runtime
os.environ["GPIB_SIM_REAL_TIME"] = "0"
launcher = os.path.join(build, "picoamp-bench")
try:
    address = subprocess.run([launcher, "panel"], capture_output=True, text=True, check=True).stdout.strip()
    port = int(address.split(":")[2].split("/")[0])
    secret = address.split("key=")[1]
    gpib = ctypes.CDLL(os.path.join(build, "sim", "libgpib.so.0"))
    gpib.ibwrt.argtypes = (ctypes.c_int, ctypes.c_char_p, ctypes.c_long)
    ud = gpib.ibdev(0, 22, 0, 13, 1, 0)

    seen = {}
    ready = threading.Event()

    def stream():
        connection = http.client.HTTPConnection("127.0.0.1", port)
        connection.request("GET", "/events", headers={"X-Panel-Key": secret})
        answer = connection.getresponse()
        for line in answer:
            if line.startswith(b"data: "):
                meter = json.loads(line[6:])["meter"]
                seen.setdefault(round(meter["volts"], 3), time.monotonic())
                ready.set()

    threading.Thread(target=stream, daemon=True).start()
    ready.wait(5)
    delays = []
    for k in range(changes):
        volts = round(1 + k * 0.01, 3)
        command = b"V%.3fX" % volts
        changed = time.monotonic()
        gpib.ibwrt(ud, command, len(command))
        while volts not in seen and time.monotonic() - changed < 2:
            time.sleep(0.0005)
        delays.append((seen.get(volts, time.monotonic()) - changed) * 1000)
        # A quiet bench, each change on its own, at no fixed time after the server's last look.
        time.sleep(random.uniform(0.1, 0.2))
    print(f"the page behind a change: median {statistics.median(delays):.1f} ms, slowest {max(delays):.1f} ms "
          f"({changes} changes)")
finally:
    subprocess.run([launcher, "stop"], capture_output=True)
    shutil.rmtree(runtime, ignore_errors=True)
