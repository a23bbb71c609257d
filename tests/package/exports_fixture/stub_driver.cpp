// SPDX-License-Identifier: MIT
// Every row of the operations table as a function that does nothing.
#include "gpib/api/operations.h"

extern "C" {
#define STUB_VALUE(name, parameters, arguments) \
    int name parameters { return 0; }
#define STUB_ROUTINE(name, parameters, arguments) \
    void name parameters {}
#define STUB_TEXT(name, parameters, arguments) \
    const char *name parameters { return ""; }
GPIB_OPERATIONS(STUB_VALUE, STUB_VALUE, STUB_ROUTINE, STUB_TEXT)
#define STUB_STATUS(name, whose, field) \
    long name() { return 0; }
GPIB_STATUS_FUNCTIONS(STUB_STATUS, STUB_STATUS)
#define STUB_VARIABLE(type, name, field) type name = 0;
GPIB_ABI_STATUS_DATA(STUB_VARIABLE)
}
