// The 32-bit Windows driver's ABI: __stdcall operations, and the status of the last call in the
// driver's exported ints user_ibsta, user_iberr and user_ibcnt.
#include "gpib/driver_abi.h"

namespace gpib::abi {
namespace {

template <typename Fn>
Fn as(Symbol symbol) { return reinterpret_cast<Fn>(symbol); }

int valueAt(void *place) { return *static_cast<const volatile int *>(place); }

}  // namespace

const StatusNames kStatusNames = {"user_ibsta", "user_iberr", "user_ibcnt"};

Status StatusSource::read() const { return {valueAt(sta_), valueAt(err_), valueAt(cnt_)}; }

int callIbdev(Symbol op, int board_index, int pad, int sad, int tmo, int eot, int eos)
{
    return as<int(__stdcall *)(int, int, int, int, int, int)>(op)(board_index, pad, sad, tmo, eot, eos);
}
int callIbclr(Symbol op, int ud) { return as<int(__stdcall *)(int)>(op)(ud); }
int callIbwrt(Symbol op, int ud, const void *buf, long count)
{
    return as<int(__stdcall *)(int, const void *, long)>(op)(ud, buf, count);
}
int callIbrd(Symbol op, int ud, void *buf, long count)
{
    return as<int(__stdcall *)(int, void *, long)>(op)(ud, buf, count);
}
int callIbonl(Symbol op, int ud, int v) { return as<int(__stdcall *)(int, int)>(op)(ud, v); }

}  // namespace gpib::abi
