#pragma once
// What the run needs from the operating system besides the GPIB: the operator's pause and a short wait.

// Shows the console's pause prompt and waits until the operator presses a key. Everything printed
// before it is flushed first, so the operator sees it while the pause waits, whatever stdout is.
void OperatorPause();

#ifdef _WIN32
// The platform's own Sleep(milliseconds).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
// The same contract as the Windows call of that name: block the caller for at least that long.
void Sleep(unsigned long milliseconds);
#endif
