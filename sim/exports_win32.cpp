// The simulated driver's face as the 32-bit Windows driver: gpib-32.dll with __stdcall operations
// and the status of the last call in the exported ints user_ibsta, user_iberr and user_ibcnt.
#include "sim/bus.h"

extern "C" {
int user_ibsta = 0;
int user_iberr = 0;
int user_ibcnt = 0;
}

namespace {

// The status ints are the driver's only channel back, so they are set before the call returns.
int published(int result)
{
    const sim::Status &status = sim::processBus().status();
    user_ibsta = status.sta;
    user_iberr = status.err;
    user_ibcnt = status.cnt;
    return result;
}

}  // namespace

extern "C" {

int __stdcall ibdev(int board_index, int pad, int sad, int tmo, int eot, int eos)
{
    return published(sim::processBus().ibdev(board_index, pad, sad, tmo, eot, eos));
}
int __stdcall ibclr(int ud) { return published(sim::processBus().ibclr(ud)); }
int __stdcall ibwrt(int ud, const void *buf, long count) { return published(sim::processBus().ibwrt(ud, buf, count)); }
int __stdcall ibrd(int ud, void *buf, long count) { return published(sim::processBus().ibrd(ud, buf, count)); }
int __stdcall ibonl(int ud, int v) { return published(sim::processBus().ibonl(ud, v)); }
}
