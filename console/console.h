// SPDX-License-Identifier: MIT
#pragma once
// What the run needs from the operating system besides the GPIB: a console that can carry its output,
// the operator's pause and a short wait.

// Makes sure the run's console output has somewhere to go before the instrument is touched. Standard
// input and error that are closed are put on the null device, so no file the driver opens can take
// their place; a closed standard output is named on standard error and makes this return false: the
// reading could reach nobody. From here on, standard output is flushed and checked at exit, and text
// that could not be written there turns the exit status into 1, with the reason on standard error.
bool ConsoleReady();

// The pause's prompt where the program shows its own (on Windows the console's pause shows its own).
inline constexpr char kPausePrompt[] = "Press any key to continue . . . ";

// Shows the console's pause prompt and waits until the operator presses a key. Everything printed
// before it is flushed first, so the operator sees it while the pause waits, whatever stdout is.
// Input from a file or a pipe answers with one byte, or with its end. Returns only when answered:
// when standard input is a terminal that hangs up during the pause, the operator is gone and the
// process ends as a hang-up ends it; when the input cannot be read, nobody can answer, and the
// process ends with status 1 and the reason on standard error. Either way no GPIB call follows.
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
