// SPDX-License-Identifier: MIT
// On Windows the console's own pause command does the waiting and prints its own prompt.
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "console/output_check.h"

bool ConsoleReady()
{
    console::checkStandardOutputAtExit();
    return true;
}

void OperatorPause()
{
    // The pause runs in a child process that writes straight to the console: everything this
    // program printed must be out before it, or the prompt would come first.
    (void)std::fflush(stdout);
    (void)std::system("pause");
}
