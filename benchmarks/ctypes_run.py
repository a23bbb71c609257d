#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The same measurement as picoamp, the way a lab user might script it: Python calling the GPIB
driver library through ctypes. Used only as the benchmark's point of comparison."""
import ctypes
import os
import sys
import time

ERR = 0x8000
driver = ctypes.CDLL("libgpib.so.0", mode=os.RTLD_NOW | os.RTLD_LOCAL)
for name in ("ibdev", "ibclr", "ibwrt", "ibrd", "ibonl", "ThreadIbsta", "ThreadIberr", "ThreadIbcnt"):
    getattr(driver, name).restype = ctypes.c_int
driver.ibwrt.argtypes = (ctypes.c_int, ctypes.c_char_p, ctypes.c_long)
driver.ibrd.argtypes = (ctypes.c_int, ctypes.c_void_p, ctypes.c_long)


def failed(ud, message):
    print(f"Error : {message}\nibsta = 0x{driver.ThreadIbsta():x} iberr = {driver.ThreadIberr()}")
    if ud != -1:
        print("Cleanup: Taking device offline")
        driver.ibonl(ud, 0)
    sys.exit(1)


def write(ud, command, message):
    driver.ibwrt(ud, command, len(command))
    if driver.ThreadIbsta() & ERR:
        failed(ud, message)


def pause():
    print("Press any key to continue . . . ", end="", flush=True)
    sys.stdin.buffer.read(1)
    print()


ud = driver.ibdev(0, 22, 0, 13, 1, 0)
if driver.ThreadIbsta() & ERR:
    failed(ud, "Unable to open device")
driver.ibclr(ud)
if driver.ThreadIbsta() & ERR:
    failed(ud, "Unable to clear device")
write(ud, b"R0X", "Error zerocheck the device")
print("Probiha nulovani pikoampermetru")
for command in (b"C2X", b"C0X", b"O1X"):
    write(ud, command, "Error zerocheck the device")
pause()
volts = b"V%2.3fX" % 0.3
print(f"Vchar je {volts.decode()}", end="")
write(ud, volts, "Unable to set voltage")
time.sleep(0.05)
pause()
reply = ctypes.create_string_buffer(101)
driver.ibrd(ud, reply, 100)
if driver.ThreadIbsta() & ERR:
    failed(ud, "Unable to read data from device")
count = driver.ThreadIbcnt()
print(f"Returned string:  {reply.value.decode(errors='replace')}")
value = reply.raw[4:max(4, count - 2)].split(b"\0")[0]
print(f"Ichar je {value.decode(errors='replace')}")
driver.ibonl(ud, 0)
