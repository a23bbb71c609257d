// SPDX-License-Identifier: MIT
// A lab program's calls on whichever GPIB driver it finds, loaded as picoamp loads its own (our
// language interface, gpib/api/gpib.h): tests/lan/library_test.cpp runs it on the LAN driver, on
// Linux and as each Windows DLL under Wine, against a fake gateway that answers each row of the
// error table in turn. The calls: ibdev, then ROWS times a write and a read, a last read, ibonl,
// a write on the descriptor once closed, and ibpct, which no gateway makes. One line a call: its
// name, what it returned, and the status it left,
//   ibwrt -> 0x2100 | ibsta 0x2100 iberr 0 ibcnt 3
// usage: picoamp_lan_client ROWS
#include <cstdio>
#include <cstdlib>

#include "gpib/api/gpib.h"

namespace {

void showStatus() { std::printf(" | ibsta 0x%x iberr %d ibcnt %d\n", static_cast<unsigned>(ibsta), iberr, ibcnt); }

// A call that returns its status word.
void show(const char *call, int sta)
{
    std::printf("%s -> 0x%x", call, static_cast<unsigned>(sta));
    showStatus();
}

}  // namespace

int main(int argc, char **argv)
{
    const int rows = argc == 2 ? std::atoi(argv[1]) : -1;
    if (rows < 0) {
        std::fprintf(stderr, "usage: picoamp_lan_client ROWS\n");
        return 2;
    }
    const int ud = ibdev(0, 22, 0, T3s, 1, 0);
    std::printf("ibdev -> %d", ud);
    showStatus();
    char buffer[16];
    for (int k = 0; k < rows; ++k) {
        show("ibwrt", ibwrt(ud, "R0X", 3));
        show("ibrd", ibrd(ud, buffer, sizeof buffer));
    }
    show("ibrd", ibrd(ud, buffer, sizeof buffer));
    show("ibonl", ibonl(ud, 0));
    show("ibwrt", ibwrt(ud, "R0X", 3));
    show("ibpct", ibpct(ud));
    return std::fflush(stdout) == 0 ? 0 : 1;
}
