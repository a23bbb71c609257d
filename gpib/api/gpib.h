// SPDX-License-Identifier: MIT
#pragma once
// The classic GPIB C interface as a program sees it: every operation of the table in
// gpib/api/operations.h, and the status of the last call.
//
// This is our language interface, not the driver: the first call loads the driver library, each
// operation is looked up in it by name at its first use, and after every call the driver's status is
// copied into ibsta, iberr, ibcnt and ibcntl. A driver or operation that cannot be found makes that
// call fail with ibsta = ERR, iberr = EDVR and ibcnt = the system's error code (ibdev then returns
// -1), and the system's reason is written once on stderr. The library stays loaded until the
// process ends.
#include "gpib/api/codes.h"
#include "gpib/api/operations.h"

extern "C" {

// Status of the last GPIB call; every call replaces them.
extern int ibsta;    // status word; ERR set means the call failed
extern int iberr;    // error code, meaningful when ERR is set
extern int ibcnt;    // bytes transferred, or the system error code after an EDVR failure
extern long ibcntl;  // the same count, as a long

#define GPIB_DECLARE(result, name, parameters, ...) result name parameters;
GPIB_OPERATIONS(GPIB_DECLARE)
#undef GPIB_DECLARE
}
