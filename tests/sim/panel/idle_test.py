#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An open page keeps a bench nobody is attached to from switching itself off, and status says a
page is open; once the page closes, the bench's idle time runs out as before. Keys pressed on the
page keep it on too.

idle_test.py BUILD_DIR"""
import glob
import http.client
import os
import shutil
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
launcher = os.path.join(build, "picoamp-bench")
runtime = tempfile.mkdtemp(prefix="panel-idle-")
os.chmod(runtime, 0o700)
os.environ["XDG_RUNTIME_DIR"] = runtime
settings = ["GPIB_SIM_IDLE=1", "GPIB_SIM_REAL_TIME=0"]


def status():
    return subprocess.run([launcher, "status", *settings], capture_output=True, text=True, timeout=30).stdout


failed = False
try:
    address = subprocess.run([launcher, "panel", *settings], capture_output=True, text=True, check=True,
                             timeout=30).stdout.strip()
    port = int(address.split(":")[2].split("/")[0])
    page = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    page.request("GET", "/events", headers={"X-Panel-Key": address.split("key=")[1]})
    stream = page.getresponse()
    stream.readline()  # the first event has come: the page is open
    opened = time.monotonic()
    while time.monotonic() - opened < 3:
        stream.readline()
    said = status()
    if "1 page open" not in said or "off, state kept" in said:
        print(f"FAILED: a bench with a page open for 3 s (idle time 1 s) is still on:\n{said}")
        failed = True
    page.close()
    closed = time.monotonic()

    def running():
        # Looked at without connecting: a look from the launcher counts as someone there.
        return glob.glob(os.path.join(runtime, "picoamp-bench", "bench-*.sock"))

    while running() and time.monotonic() - closed < 10:
        time.sleep(0.1)
    print(f"switched off {time.monotonic() - closed:.1f} s after the page closed")
    if running() or "off, state kept" not in status():
        print(f"FAILED: the bench switches off once the page has closed:\n{status()}")
        failed = True

    # A key pressed is a use of the bench: keys pressed more often than the idle time keep it on,
    # with no page open, and it switches off once they stop.
    address = subprocess.run([launcher, "panel", *settings], capture_output=True, text=True, check=True,
                             timeout=30).stdout.strip()
    port = int(address.split(":")[2].split("/")[0])
    secret = address.split("key=")[1]

    def press(key):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            connection.request("POST", "/key", body=key, headers={"X-Panel-Key": secret})
            answer = connection.getresponse()
            return answer.status, answer.read().decode()
        finally:
            connection.close()

    pressing = time.monotonic()
    while time.monotonic() - pressing < 3:
        said = press("range-up")
        if said[0] != 200:
            print(f"FAILED: a key on a bench in use: {said}")
            failed = True
            break
        time.sleep(0.3)
    if not running():
        print("FAILED: a bench whose keys were pressed every 0.3 s (idle time 1 s) switched itself off")
        failed = True
    stopped = time.monotonic()
    while running() and time.monotonic() - stopped < 10:
        time.sleep(0.1)
    print(f"switched off {time.monotonic() - stopped:.1f} s after the last key")
    if running():
        print("FAILED: the bench switches off once the keys stop")
        failed = True
finally:
    subprocess.run([launcher, "stop", *settings], capture_output=True, timeout=30)
    shutil.rmtree(runtime, ignore_errors=True)
sys.exit(1 if failed else 0)
