# SPDX-License-Identifier: MIT
# The LAN driver waiting for a service request of the bench's instrument through the bench's
# gateway: the gateway tells it on the driver's interrupt channel, so the wait looks at the device
# only now and then (not fifty times a second) and ends as soon as the request comes; while it
# waits, another thread's calls on the same descriptor go on; a forked child waits on a channel of
# its own. Usage: service_requests.py LAUNCHER LAN_DRIVER SEED; prints FAIL at a miss.
import ctypes
import os
import threading
import time

from lan_script import ERR, RQS, T1s, T10s, TIMO, bench, expect, finish, gpib


def polls():
    # Among the bench's last calls (it keeps twenty): polled fifty times a second, all would be.
    return bench("status").stdout.count("ibrsp(")


waited = {}


def wait_for_the_request(ud):
    waited["sta"] = gpib.ibwait(ud, TIMO | RQS)
    waited["at"] = time.monotonic()


bench("gateway")
try:
    ud = gpib.ibdev(0, 22, 0, T10s, 1, 0)
    expect("a descriptor", ud >= 0)
    waiter = threading.Thread(target=wait_for_the_request, args=(ud,))
    waiter.start()
    time.sleep(1.5)
    before = polls()
    expect(f"the wait looks at the device now and then ({before} serial polls in 1.5 s)", 1 <= before <= 5)
    # The instrument requests service when a reading is done (M8); it makes one when it is read.
    started = time.monotonic()
    wrote = gpib.ibwrt(ud, b"M8X", 3)
    buffer = ctypes.create_string_buffer(100)
    read = gpib.ibrd(ud, buffer, 100)
    done = time.monotonic()
    expect(f"another thread's write and read go on while it waits ({wrote:#x}, {read:#x}, {done - started:.3f} s)",
           wrote & ERR == 0 and read & ERR == 0 and done - started < 1 and "sta" not in waited)
    waiter.join(12)
    expect(f"the request ends the wait at once ({waited.get('sta', 0):#x}, "
           f"{waited.get('at', 99) - done:.3f} s after the reading)",
           waited.get("sta", 0) & (RQS | ERR | TIMO) == RQS and waited.get("at", 99) - done < 0.3)
    byte = ctypes.c_char()
    polled = gpib.ibrsp(ud, ctypes.byref(byte))
    expect(f"and ibrsp gives the byte that showed it ({polled:#x}, {byte.value!r})",
           polled & ERR == 0 and ord(byte.value) & 0x48 == 0x48)

    # After fork the child has a connection and an interrupt channel of its own: the parent's
    # thread that serves the parent's is not in it.
    gpib.ibtmo(ud, T1s)
    child = os.fork()
    if child == 0:
        # A request left from before is taken first.
        if gpib.ibwait(ud, TIMO | RQS) & RQS:
            gpib.ibrsp(ud, ctypes.byref(byte))
        gpib.ibrd(ud, buffer, 100)
        told = gpib.ibwait(ud, TIMO | RQS)
        os._exit(0 if told & (RQS | ERR | TIMO) == RQS else 1)
    _, code = os.waitpid(child, 0)
    expect(f"a forked child waits on a channel of its own (exit status {code})", code == 0)
    if gpib.ibwait(ud, TIMO | RQS) & RQS:
        gpib.ibrsp(ud, ctypes.byref(byte))
    gpib.ibrd(ud, buffer, 100)
    again = gpib.ibwait(ud, TIMO | RQS)
    expect(f"and the parent's channel goes on ({again:#x})", again & (RQS | ERR) == RQS)
    gpib.ibonl(ud, 0)
finally:
    bench("stop")
finish()
