// SPDX-License-Identifier: MIT
// On Windows the console's own pause command does the waiting and prints its own prompt.
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "console/output_check.h"

namespace {

// The system's own words for an error, on one line, as the driver's reasons are given.
void printSystemReason(DWORD error)
{
    char text[512] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        --length;
    text[length] = '\0';
    if (length > 0)
        (void)std::fprintf(stderr, "%s\n", text);
    else
        (void)std::fprintf(stderr, "system error %lu\n", static_cast<unsigned long>(error));
}

// Whether standard output is where the reason goes too: the console, or one file for both.
bool reasonFollowsPrompt()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode))
        return true;
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return GetFileInformationByHandle(out, &a) && GetFileInformationByHandle(err, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Input that is not the console, a file or a pipe say, gives its answer here: one byte confirms,
// and so does its end (the script that started us has said all it had to say, and waiting would
// hang the run). A read that fails confirms nothing: nobody is there, and the run goes no further.
void readAnswerFrom(HANDLE input)
{
    char byte = 0;
    DWORD got = 0;
    if (ReadFile(input, &byte, 1, &got, nullptr))
        return;
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)  // a pipe's or a file's end
        return;
    // The prompt's line is ended first where the reason would otherwise run on from it.
    if (reasonFollowsPrompt())
        (void)std::fputs("\n", stdout);
    (void)std::fflush(stdout);
    (void)std::fputs("picoamp: standard input could not be read at the pause: ", stderr);
    printSystemReason(error);
    std::exit(1);
}

}  // namespace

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
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode)) {
        (void)std::system("pause");
        return;
    }
    // From anything but the console, the console's pause could not tell a key from a read that
    // failed: it shows its prompt and reads nothing, and the answer is read here. No input at all
    // is the null device's, which ends at once.
    (void)std::system("pause < nul");
    if (input != nullptr && input != INVALID_HANDLE_VALUE)
        readAnswerFrom(input);
}
