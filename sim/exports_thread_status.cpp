// The simulated driver's face where the driver's ABI is plain C calls with the status read back
// through ThreadIbsta & co.: libgpib.so.0 on Linux, ni4882.dll on 64-bit Windows. It only marshals;
// the export list next to the library's build decides what leaves it.
#include "sim/bus.h"

extern "C" {

int ibdev(int board_index, int pad, int sad, int tmo, int eot, int eos)
{
    return sim::processBus().ibdev(board_index, pad, sad, tmo, eot, eos);
}
int ibclr(int ud) { return sim::processBus().ibclr(ud); }
int ibwrt(int ud, const void *buf, long count) { return sim::processBus().ibwrt(ud, buf, count); }
int ibrd(int ud, void *buf, long count) { return sim::processBus().ibrd(ud, buf, count); }
int ibonl(int ud, int v) { return sim::processBus().ibonl(ud, v); }

int ThreadIbsta() { return sim::processBus().status().sta; }
int ThreadIberr() { return sim::processBus().status().err; }
int ThreadIbcnt() { return sim::processBus().status().cnt; }
}
