# SPDX-License-Identifier: MIT
# The LAN driver when its calls are cut short, with the bench's gateway as the far end: a read that
# waits ended by another thread's ibstop (the gateway's abort channel); the gateway stopped
# (SIGSTOP) in the middle of a read, then killed before a write. Each call ends with its error
# (EABO for the stop; EDVR within its timeout and the driver's 2 s margin for the network), and the
# next call succeeds. Usage: network_failing.py LAUNCHER LAN_DRIVER SEED; prints FAIL at a miss.
import ctypes
import os
import re
import signal
import threading
import time

from lan_script import EDVR, ERR, T1s, bench, expect, finish, gpib


def server_pid():
    return int(re.search(r"\(server pid (\d+),", bench("status").stdout).group(1))


def timed(call):
    started = time.monotonic()
    status = call()
    return status, time.monotonic() - started


bench("gateway")
ud = gpib.ibdev(0, 22, 0, T1s, 1, 0)
expect("a descriptor", ud >= 0)
expect("a write", gpib.ibwrt(ud, b"R0X", 3) & ERR == 0)

# Nobody at 9 answers: a read there waits its 10 s unless another thread stops it.
silent = gpib.ibdev(0, 9, 0, 13, 1, 0)
ended = {}


def wait_for_nobody():
    status, took = timed(lambda: gpib.ibrd(silent, ctypes.create_string_buffer(10), 10))
    ended.update(status=status, took=took, err=gpib.ThreadIberr())


reader = threading.Thread(target=wait_for_nobody)
reader.start()
time.sleep(0.5)
stopped = gpib.ibstop(silent)
reader.join(10)
expect(f"ibstop from another thread ends the read with EABO (ibstop {stopped:#x}, the read {ended})",
       stopped & ERR == 0 and ended.get("status", 0) & ERR != 0 and ended.get("status", 0) & 0x4000 == 0
       and ended.get("err") == 6 and ended.get("took", 99) < 2)
expect("and the descriptor goes on", gpib.ibwrt(ud, b"R0X", 3) & ERR == 0)
expect("ibstop of no descriptor is EARG", gpib.ibstop(999) & ERR != 0 and gpib.ThreadIberr() == 4)

buffer = ctypes.create_string_buffer(100)
pid = server_pid()
os.kill(pid, signal.SIGSTOP)
status, took = timed(lambda: gpib.ibrd(ud, buffer, 100))
expect(f"a read with the gateway stopped ends with EDVR (ibsta {status:#x}, {took:.1f} s)",
       status & ERR != 0 and gpib.ThreadIberr() == EDVR and 2.9 <= took < 4.5)
os.kill(pid, signal.SIGCONT)
status, took = timed(lambda: gpib.ibrd(ud, buffer, 100))
expect(f"the next read once it goes on (ibsta {status:#x}, iberr {gpib.ThreadIberr()}, {buffer.value!r})", status & ERR == 0 and buffer.value[1:4] == b"DCA")

os.kill(server_pid(), signal.SIGKILL)
time.sleep(0.2)
status, took = timed(lambda: gpib.ibwrt(ud, b"R0X", 3))
expect(f"a write with the gateway killed ends with EDVR at once (ibsta {status:#x}, {took:.1f} s)",
       status & ERR != 0 and gpib.ThreadIberr() == EDVR and took < 3.5)
bench("gateway")
status, took = timed(lambda: gpib.ibwrt(ud, b"R0X", 3))
expect(f"the next write once a gateway is back (ibsta {status:#x})", status & ERR == 0)
gpib.ibonl(ud, 0)
bench("stop")
finish()
