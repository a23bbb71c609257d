// SPDX-License-Identifier: MIT
#pragma once
// What each iberr means, as gpib_error_string says it: the same words from every driver of the
// project's.
#include "gpib/api/codes.h"

namespace gpib {


// Returns a string literal for any value, never null, so the caller must not free it. The name and
// number inside each text are typed by hand and must be kept in step with codes.h.
constexpr const char *errorText(int error)
{
    switch (error) {
    // EDVR is 0, so a zero error reads as a failure here, not as success; iberr means something
    // only when ERR is set.
    case EDVR: return "EDVR 0: system error (ibcnt holds the system's error code)";
    case ECIC: return "ECIC 1: the board is not the controller in charge";
    case ENOL: return "ENOL 2: no listener on the bus";
    case EADR: return "EADR 3: the board is not addressed correctly";
    case EARG: return "EARG 4: invalid argument";
    case ESAC: return "ESAC 5: the board is not the system controller";
    case EABO: return "EABO 6: I/O aborted (timeout)";
    case ENEB: return "ENEB 7: no such interface board";
    case EDMA: return "EDMA 8: DMA error";
    case EOIP: return "EOIP 10: asynchronous I/O in progress";
    case ECAP: return "ECAP 11: no capability for the operation";
    case EFSO: return "EFSO 12: file system error";
    case EBUS: return "EBUS 14: bus error";
    case ESTB: return "ESTB 15: serial poll status bytes lost";
    case ESRQ: return "ESRQ 16: SRQ stuck on";
    case ETAB: return "ETAB 20: table problem";
    // Gaps in the numbering, such as 9, 13 and 17 to 19, and negative values end here.
    default: return "unknown error";
    }
}

}  // namespace gpib
