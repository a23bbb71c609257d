// The simulated driver's face on Linux: the open GPIB driver's C ABI, marshalled into the bus.
// Only these eight names leave the library (see the export list next to this file).
#include "sim/bus.h"

extern "C" {

__attribute__((visibility("default"))) int ibdev(int board_index, int pad, int sad, int tmo, int eot, int eos)
{
    return sim::processBus().ibdev(board_index, pad, sad, tmo, eot, eos);
}

__attribute__((visibility("default"))) int ibclr(int ud) { return sim::processBus().ibclr(ud); }

__attribute__((visibility("default"))) int ibwrt(int ud, const void *buf, long count)
{
    return sim::processBus().ibwrt(ud, buf, count);
}

__attribute__((visibility("default"))) int ibrd(int ud, void *buf, long count)
{
    return sim::processBus().ibrd(ud, buf, count);
}

__attribute__((visibility("default"))) int ibonl(int ud, int v) { return sim::processBus().ibonl(ud, v); }

__attribute__((visibility("default"))) int ThreadIbsta() { return sim::processBus().status().sta; }
__attribute__((visibility("default"))) int ThreadIberr() { return sim::processBus().status().err; }
__attribute__((visibility("default"))) int ThreadIbcnt() { return sim::processBus().status().cnt; }
}
