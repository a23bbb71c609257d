#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The picture of the front panel page in the documentation (docs/panel.png): the example bench of
two instruments, a program sweeping the source and reading the meter, in headless Chromium.

screenshot.py BUILD_DIR PNG"""
import ctypes
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

build, png = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
runtime = tempfile.mkdtemp(prefix="panel-shot-")
os.chmod(runtime, 0o700)
os.environ["XDG_RUNTIME_DIR"] = runtime
os.environ["GPIB_SIM_BENCH"] = os.path.join(source, "sim/device_files/examples/bench.yaml")
os.environ["GPIB_SIM_NOISE"] = "2e-10"
os.environ["GPIB_SIM_SEED"] = "7"
launcher = os.path.join(build, "picoamp-bench")
address = subprocess.run([launcher, "panel"], capture_output=True, text=True, check=True).stdout.strip()

gpib = ctypes.CDLL(os.path.join(build, "sim", "libgpib.so.0"))
gpib.ibwrt.argtypes = gpib.ibrd.argtypes = (ctypes.c_int, ctypes.c_char_p, ctypes.c_long)


def ask(ud, text):
    gpib.ibwrt(ud, text, len(text))
    reply = ctypes.create_string_buffer(100)
    gpib.ibrd(ud, reply, 100)


meter, generator = gpib.ibdev(0, 22, 0, 13, 1, 0), gpib.ibdev(0, 8, 0, 13, 1, 0)
ask(generator, b"?IDN\n")
ask(generator, b"!FREQ 10.3\n")
for command in (b"C2X", b"C0X", b"O1X"):
    gpib.ibwrt(meter, command, len(command))
options = webdriver.ChromeOptions()
options.binary_location = shutil.which("chromium")
for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1440,1010", "--hide-scrollbars"):
    options.add_argument(argument)
driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
try:
    driver.get(address)
    for step in range(60):
        volts = 0.3 + 0.2 * math.sin(step / 8)
        command = b"V%.3fX" % volts
        ask(meter, command)
        if step % 15 == 0:
            ask(generator, b"?FREQ\n")
        time.sleep(0.1)
    time.sleep(0.5)
    driver.save_screenshot(png)
finally:
    driver.quit()
    subprocess.run([launcher, "stop"], capture_output=True)
    shutil.rmtree(runtime, ignore_errors=True)
