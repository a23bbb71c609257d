#pragma once
// The GPIB operations and driver status of the classic 488.2 C interface, as this program uses them.
//
// The operations are our own language interface, not the driver: the first call loads the driver
// library, each operation is looked up in it by name, and after every call the driver's status is
// copied into ibsta, iberr and ibcnt. A driver or operation that cannot be found makes that call fail
// with ibsta = ERR, iberr = EDVR and ibcnt = the system's error code; ibdev then returns -1.

#include "gpib/codes.h"

extern "C" {

// Status of the last GPIB call; every call replaces all three.
extern int ibsta;  // status word; ERR set means the call failed
extern int iberr;  // error code, meaningful when ERR is set
extern int ibcnt;  // bytes transferred, or the system error code after an EDVR failure

// Opens a device descriptor for the instrument at primary address pad (secondary sad) on board
// board_index, with I/O timeout code tmo, END on the last written byte when eot is non-zero, and
// end-of-string mode eos. Returns -1 on failure.
int ibdev(int board_index, int pad, int sad, int tmo, int eot, int eos);
// Sends the selected device clear.
int ibclr(int ud);
// Writes exactly count bytes of buf.
int ibwrt(int ud, const void *buf, long count);
// Reads at most count bytes into buf, stopping at END; ibcnt tells how many arrived.
int ibrd(int ud, void *buf, long count);
// v = 0 takes the descriptor offline and frees it.
int ibonl(int ud, int v);
}
