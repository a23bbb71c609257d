#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""picoamp-bench panel --open hands the browser the page's address without putting its secret on
any command line, where every user of the machine can read it: xdg-open is given a file of the
user's own (mode 0600) that sends the browser on, and the file is removed after.

open_test.py BUILD_DIR"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
launcher = os.path.join(build, "picoamp-bench")
runtime = tempfile.mkdtemp(prefix="panel-open-")
os.chmod(runtime, 0o700)
os.environ["XDG_RUNTIME_DIR"] = runtime
settings = ["GPIB_SIM_REAL_TIME=0"]

# An xdg-open that writes down what it was given and what the file it names holds.
tools = os.path.join(runtime, "tools")
os.mkdir(tools)
said = os.path.join(runtime, "said")
with open(os.path.join(tools, "xdg-open"), "w") as script:
    script.write(f"""#!/bin/sh
file="${{1#file://}}"
{{ printf 'arguments: %s\\n' "$*"; stat -c 'mode: %a owner: %u' "$file"; cat "$file"; }} > {said}.part
mv {said}.part {said}
""")
os.chmod(os.path.join(tools, "xdg-open"), 0o755)
environment = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", ""))

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}")


try:
    made = subprocess.run([launcher, "panel", "--open", *settings], capture_output=True, text=True, timeout=30,
                          env=environment)
    check(made.returncode == 0, f"panel --open: {made.returncode} {made.stderr}")
    address = made.stdout.strip()
    secret = address.split("key=")[-1]
    check(len(secret) >= 32, f"the address printed: {address!r}")
    began = time.monotonic()
    while not os.path.exists(said) and time.monotonic() - began < 10:
        time.sleep(0.05)
    with open(said) as f:
        lines = f.read().splitlines()
    print("\n".join(lines))
    arguments = lines[0]
    check(secret not in arguments, "the secret is on xdg-open's command line")
    check(arguments.startswith("arguments: file://"), "xdg-open is given a file")
    handed = arguments[len("arguments: file://"):]
    check(lines[1] == f"mode: 600 owner: {os.geteuid()}", f"the file is the user's alone: {lines[1]}")
    check(any(f'url={address}"' in line for line in lines[2:]), "the file sends the browser to the address")
    while os.path.exists(handed) and time.monotonic() - began < 15:
        time.sleep(0.1)
    check(not os.path.exists(handed), "the file is removed after the browser had it")
    print(f"removed {time.monotonic() - began:.1f} s after panel --open")

    # Without xdg-open the address is still printed, and the launcher says what it could not do.
    empty = os.path.join(runtime, "empty")
    os.mkdir(empty)
    alone = subprocess.run([launcher, "panel", "--open", *settings], capture_output=True, text=True, timeout=30,
                           env=dict(environment, PATH=empty))
    check(alone.returncode == 1 and alone.stdout.strip() == address and "xdg-open" in alone.stderr,
          f"without xdg-open: {alone.returncode} {alone.stdout!r} {alone.stderr!r}")
finally:
    subprocess.run([launcher, "stop", *settings], capture_output=True, timeout=30)
    shutil.rmtree(runtime, ignore_errors=True)

if failures:
    print(f"{len(failures)} checks failed")
    sys.exit(1)
print("the browser is handed the page without its secret on a command line")
