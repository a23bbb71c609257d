// On Windows the console's own pause command does the waiting and prints its own prompt.
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "console/output_check.h"

namespace {

// The system's own words for an error, on one line.
void printSystemReason(DWORD error)
{
    char text[512] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text, nullptr);
    DWORD end = length;
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ' || text[end - 1] == '.'))
        --end;
    text[end] = '\0';
    if (end > 0)
        (void)std::fprintf(stderr, "%s (error %lu)\n", text, static_cast<unsigned long>(error));
    else
        (void)std::fprintf(stderr, "error %lu\n", static_cast<unsigned long>(error));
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
