// SPDX-License-Identifier: MIT
// Every row of the operations table as a function that does nothing.
#include "gpib/api/operations.h"

extern "C" {
#define STUB_OPERATION(result, name, parameters, ...) \
    result name parameters { return static_cast<result>(0); }
GPIB_OPERATIONS(STUB_OPERATION)
#define STUB_STATUS(result, name, whose, field) \
    result name() { return 0; }
GPIB_STATUS_FUNCTIONS(STUB_STATUS)
#define STUB_VARIABLE(type, name, field) type name = 0;
GPIB_ABI_STATUS_DATA(STUB_VARIABLE)
}
