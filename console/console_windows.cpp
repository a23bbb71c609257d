// On Windows the console's own pause command does the waiting and prints its own prompt.
#include <cstdio>
#include <cstdlib>

#include "console/console.h"

void OperatorPause()
{
    // The pause runs in a child process that writes straight to the console: everything this
    // program printed must be out before it, or the prompt would come first.
    std::fflush(stdout);
    std::system("pause");
}
