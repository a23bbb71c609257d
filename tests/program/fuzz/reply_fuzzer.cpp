// SPDX-License-Identifier: MIT
// The program's own main, in process, on replies made from the fuzz input. The GPIB interface is a
// stand-in whose read returns the fuzz bytes, the pauses and the wait do nothing, and the
// program-wide variables start from zero for every input, as they would in a fresh process.
//
// An input that starts with 0xff makes the stand-in a lying driver: the next four bytes are the byte
// count it reports after the read, whatever it delivered; the rest is the reply.
//
// Checked for every input: no length arithmetic overflows and nothing is read or written outside
// ReadBuffer and Ichar (the sanitizers), and what is printed and the exit status are what the shared
// reply oracle works out from the reply alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "console/console.h"
#include "gpib/api/gpib.h"
#include "support/reply_oracle.h"

int picoamp_main();  // the program's main, renamed for this build

extern int Dev;
extern char ReadBuffer[101];
extern float V;
extern char Vchar[40];
extern int delkaVchar;
extern char Ichar[13];
extern int i;

namespace {

std::string reply;
std::optional<int> reportedCount;

int complete(int sta, int cnt)
{
    ibsta = sta;
    iberr = 0;
    ibcnt = cnt;
    return sta;
}

}  // namespace

int ibsta = 0;
int iberr = 0;
int ibcnt = 0;

int ibdev(int, int, int, int, int, int)
{
    complete(CMPL, 0);
    return 16;
}
int ibclr(int) { return complete(CMPL, 0); }
int ibwrt(int, const void *, long count) { return complete(CMPL, static_cast<int>(count)); }
int ibonl(int, int) { return complete(CMPL, 0); }

int ibrd(int, void *buf, long count)
{
    if (reply.empty()) {
        ibsta = ERR | TIMO | CMPL;
        iberr = EABO;
        ibcnt = 0;
        return ibsta;
    }
    const std::size_t n =
        reply.size() < static_cast<std::size_t>(count) ? reply.size() : static_cast<std::size_t>(count);
    std::memcpy(buf, reply.data(), n);
    return complete((n == reply.size() ? END : 0) | CMPL, reportedCount.value_or(static_cast<int>(n)));
}

bool ConsoleReady() { return true; }
void OperatorPause() {}
void Sleep(unsigned long) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Dev = 0;
    std::memset(ReadBuffer, 0, sizeof ReadBuffer);
    V = 0;
    std::memset(Vchar, 0, sizeof Vchar);
    delkaVchar = 0;
    std::memset(Ichar, 0, sizeof Ichar);
    i = 0;
    reportedCount.reset();
    if (size >= 5 && data[0] == 0xff) {
        std::int32_t count = 0;
        std::memcpy(&count, data + 1, sizeof count);
        reportedCount = count;
        data += 5;
        size -= 5;
    }
    reply.assign(reinterpret_cast<const char *>(data), size);

    char *printed = nullptr;
    std::size_t printedSize = 0;
    std::FILE *capture = open_memstream(&printed, &printedSize);
    std::FILE *console = stdout;
    stdout = capture;
    const int status = picoamp_main();
    std::fflush(capture);
    stdout = console;
    std::fclose(capture);
    const std::string out(printed, printedSize);
    std::free(printed);

    const auto expected = testing_support::expectedFromRead(reply, reportedCount);
    const std::string before = "Probiha nulovani pikoampermetru\nVchar je V0.300X";
    if (out != before + expected.out || status != expected.exitCode) {
        std::fprintf(stderr, "printed:\n%s\nexit %d\nexpected:\n%s%s\nexit %d\n", out.c_str(), status, before.c_str(),
                     expected.out.c_str(), expected.exitCode);
        std::abort();
    }
    return 0;
}
