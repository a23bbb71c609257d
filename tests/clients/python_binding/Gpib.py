# SPDX-License-Identifier: MIT
"""The binding's class Gpib (see gpib.py): a board by its index, or a device opened on it."""
import gpib


class Gpib:
    def __init__(self, name=0, pad=None, sad=0, timeout=13, send_eoi=1, eos_mode=0):
        self._own = False
        if isinstance(name, str):
            self.id = gpib.find(name)
            self._own = True
        elif pad is None:
            self.id = name
        else:
            self.id = gpib.dev(name, pad, sad, timeout, send_eoi, eos_mode)
            self._own = True

    def __del__(self):
        if self._own:
            self._own = False
            gpib.close(self.id)

    def close(self):
        self.__del__()

    def ask(self, option):
        return gpib.ask(self.id, option)

    def timeout(self, value):
        return gpib.timeout(self.id, value)

    def write(self, data):
        gpib.write(self.id, data)

    def read(self, length=512):
        return gpib.read(self.id, length)

    def clear(self):
        gpib.clear(self.id)

    def trigger(self):
        gpib.trigger(self.id)

    def serial_poll(self):
        return gpib.serial_poll(self.id)

    def ibsta(self):
        return gpib.ibsta()

    def ibcnt(self):
        return gpib.ibcnt()
