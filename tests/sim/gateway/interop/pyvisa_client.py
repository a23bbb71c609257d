# SPDX-License-Identifier: MIT
# A lab user's VISA script through Debian's PyVISA with its pure-Python backend, at the bench as a
# LAN/GPIB gateway: it first reads what a C program on the same bench left (0.300 V into 1 GOhm),
# then runs the picoammeter's sequence itself, polls, clears, triggers and locks. Prints FAIL and
# exits 1 at the first answer that is not the instrument's.
import sys
import warnings

warnings.simplefilter("ignore", DeprecationWarning)  # xdrlib, in Python 3.11
import pyvisa  # noqa: E402


def expect(what, got, wanted):
    if got != wanted:
        print(f"FAIL {what}: {got!r}, not {wanted!r}")
        sys.exit(1)
    print(f"ok {what}: {got!r}")


resource = sys.argv[1]
rm = pyvisa.ResourceManager("@py")
meter = rm.open_resource(resource)
meter.read_termination = "\n"
meter.timeout = 5000
expect("what the C program left", meter.read(), "NDCA+3.00000E-10\r")
for command in ["R0X", "C2X", "C0X", "O1X", "V0.500X"]:
    meter.write(command)
expect("the reading at 0.500 V", meter.read(), "NDCA+5.00000E-10\r")
# Reading done, ready (16) and nothing else asked: the status byte, no SRQ.
expect("the status byte", meter.read_stb() & 0x40, 0)
meter.clear()
meter.assert_trigger()
meter.lock_excl()
meter.unlock()
# A second client's lock keeps this one out, as on a real gateway.
other = rm.open_resource(resource)
other.lock_excl()
meter.timeout = 500
try:
    meter.lock_excl(timeout=200)
    print("FAIL a second lock was granted")
    sys.exit(1)
except pyvisa.errors.VisaIOError as error:
    expect("a lock held by another link", error.error_code, pyvisa.constants.StatusCode.error_resource_locked)
other.unlock()
other.close()
meter.close()
try:
    rm.open_resource("TCPIP0::127.0.0.1::gpib1,22::INSTR")
    print("FAIL gpib1 was opened")
    sys.exit(1)
except Exception as error:  # pyvisa-py 0.5.1 raises a bare Exception for create_link's error
    expect("another interface", "error creating link: 3" in str(error), True)
print("PASS")
