// SPDX-License-Identifier: MIT
// Whether the language interface calls the 32-bit driver with the driver's calling convention. A
// wrong one leaves the stack pointer off by the arguments' size after every call; the program's
// frame pointer hides that until the stack is corrupted somewhere else, so it is measured here, around
// one call made exactly as the interface makes its calls. Exit status 0: the stack is as it was.
#include <cstdio>

#include "gpib/api/abi.h"

// A function of the real driver's convention, as gpib-32.dll exports its operations.
extern "C" __attribute__((noinline)) int __stdcall driverLike(int a, int b, int c) { return a + b + c; }

int main()
{
    using Operation = int(GPIB_CALLCONV *)(int, int, int);
    volatile Operation operation = reinterpret_cast<Operation>(&driverLike);
    unsigned before = 0;
    unsigned after = 0;
    __asm__ volatile("mov %%esp, %0" : "=r"(before));
    const int sum = operation(1, 2, 3);
    __asm__ volatile("mov %%esp, %0" : "=r"(after));
    if (before != after || sum != 6) {
        std::printf("the interface's calling convention is not the driver's: the stack moved by %d bytes\n",
                    static_cast<int>(after - before));
        return 1;
    }
    std::printf("the interface calls the driver with its own calling convention\n");
    return 0;
}
