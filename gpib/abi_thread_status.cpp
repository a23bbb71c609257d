// The ABI of the open Linux driver and of the 64-bit Windows driver: plain C calls, and the status
// of the calling thread's last call from ThreadIbsta, ThreadIberr and ThreadIbcnt.
#include <cstddef>

#include "gpib/driver_abi.h"

namespace gpib::abi {
namespace {

#ifdef _WIN64
// A 64-bit Windows driver may take its byte count as size_t: passing all 64 bits is right either way.
using Count = std::size_t;
#else
using Count = long;
#endif

template <typename Fn>
Fn as(void *address) { return reinterpret_cast<Fn>(address); }

template <typename Fn>
Fn as(Symbol symbol) { return reinterpret_cast<Fn>(symbol); }

}  // namespace

const StatusNames kStatusNames = {"ThreadIbsta", "ThreadIberr", "ThreadIbcnt"};

Status StatusSource::read() const
{
    using StatusFn = int (*)();
    return {as<StatusFn>(sta_)(), as<StatusFn>(err_)(), as<StatusFn>(cnt_)()};
}

int callIbdev(Symbol op, int board_index, int pad, int sad, int tmo, int eot, int eos)
{
    return as<int (*)(int, int, int, int, int, int)>(op)(board_index, pad, sad, tmo, eot, eos);
}
int callIbclr(Symbol op, int ud) { return as<int (*)(int)>(op)(ud); }
int callIbwrt(Symbol op, int ud, const void *buf, long count)
{
    return as<int (*)(int, const void *, Count)>(op)(ud, buf, static_cast<Count>(count));
}
int callIbrd(Symbol op, int ud, void *buf, long count)
{
    return as<int (*)(int, void *, Count)>(op)(ud, buf, static_cast<Count>(count));
}
int callIbonl(Symbol op, int ud, int v) { return as<int (*)(int, int)>(op)(ud, v); }

}  // namespace gpib::abi
