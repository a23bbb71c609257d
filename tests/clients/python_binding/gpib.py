# SPDX-License-Identifier: MIT
"""A stand-in for the open Linux GPIB driver's Python binding (module gpib), on ctypes over the
system's libgpib.so.0: the calls PyVISA's pure-Python backend makes, with the binding's names and
its GpibError. Debian packages no binding; with this one PyVISA goes through the C library as it
does on a machine with the driver's own."""
import ctypes

_lib = ctypes.CDLL("libgpib.so.0")
_lib.ibwrt.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_long]
_lib.ibrd.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_long]
_lib.ThreadIbcntl.restype = ctypes.c_long
_lib.gpib_error_string.restype = ctypes.c_char_p

ERR = 0x8000


class GpibError(Exception):
    pass


def _checked(what, status):
    if status & ERR:
        error = _lib.ThreadIberr()
        raise GpibError("%s() error: %s (%d)" % (what, _lib.gpib_error_string(error).decode(), error))
    return status


def find(name):
    ud = _lib.ibfind(name.encode())
    if ud < 0:
        _checked("find", ERR)
    return ud


def dev(board, pad, sad=0, tmo=13, sendeoi=1, eos=0):
    ud = _lib.ibdev(board, pad, sad, tmo, sendeoi, eos)
    if ud < 0:
        _checked("dev", ERR)
    return ud


def ask(handle, option):
    value = ctypes.c_int()
    _checked("ask", _lib.ibask(handle, option, ctypes.byref(value)))
    return value.value


def listener(board, pad, sad=0):
    found = ctypes.c_short()
    _checked("listener", _lib.ibln(board, pad, sad, ctypes.byref(found)))
    return found.value != 0


def timeout(handle, value):
    return _checked("timeout", _lib.ibtmo(handle, value))


def write(handle, data):
    return _checked("write", _lib.ibwrt(handle, data, len(data)))


def read(handle, length):
    buffer = ctypes.create_string_buffer(length)
    _checked("read", _lib.ibrd(handle, buffer, length))
    return buffer.raw[: _lib.ThreadIbcntl()]


def clear(handle):
    return _checked("clear", _lib.ibclr(handle))


def trigger(handle):
    return _checked("trigger", _lib.ibtrg(handle))


def serial_poll(handle):
    byte = ctypes.c_char()
    _checked("rsp", _lib.ibrsp(handle, ctypes.byref(byte)))
    return ord(byte.value)


def close(handle):
    return _checked("close", _lib.ibonl(handle, 0))


def ibsta():
    return _lib.ThreadIbsta()


def ibcnt():
    return _lib.ThreadIbcntl()
