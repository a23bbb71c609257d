// SPDX-License-Identifier: MIT
// The whole run through the real picoamp binary on the simulated bench: for each case, everything
// printed on stdout byte for byte, the exit status, and every call the bus saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "console/console.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

using Env = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// Which driver the program finds: the simulated one, none at all, one that lacks something, a file
// of that name that is no library, a library for another processor or of the other width.
enum class Driver { simulated, none, withoutRead, withoutStatus, notALibrary, wrongArchitecture, otherWidth };

namespace fs = std::filesystem;

// A folder of the scratch area holding these files, given by what they are copied from or what they
// hold. Each file appears whole (written aside, then renamed), so cases running side by side never
// see half of one.
struct File {
    std::string name;
    std::string copiedFrom;
    std::string content;
};
std::string scratchFolder(const std::string &name, const std::vector<File> &files)
{
    const fs::path folder = fs::path(paths::scratch) / name;
    fs::create_directories(folder);
    for (const File &file : files) {
        const std::string bytes = file.copiedFrom.empty() ? file.content : testing_support::readFile(file.copiedFrom);
        const fs::path aside = folder / (file.name + "." + std::to_string(getpid()));
        std::FILE *out = std::fopen(aside.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        fs::rename(aside, folder / file.name);
    }
    return folder.string();
}

// The simulated driver as if built for 64-bit ARM: the same file with another e_machine.
std::string foreignElf()
{
    std::string bytes = testing_support::readFile(paths::simDriver);
    bytes[18] = static_cast<char>(183);  // EM_AARCH64, little-endian
    bytes[19] = 0;
    return bytes;
}

// The simulated driver as if it were a 32-bit library: the same file with another ELF class.
std::string otherWidthElf()
{
    std::string bytes = testing_support::readFile(paths::simDriver);
    bytes[4] = 1;  // ELFCLASS32
    return bytes;
}

const std::string kNotALibrary = "This is not a library.\n";

// What the console shows along the run, with both pauses answered from a pipe.
const std::string kZeroing = "Probiha nulovani pikoampermetru\n";
const std::string kPause = kPausePrompt + std::string("\n");
const std::string kEcho = "Vchar je V0.300X";
const std::string kCannedReply = "NDCA+3.00000E-10\r\n";

std::string report(const std::string &message, int sta, int err, bool holdsDescriptor)
{
    char status[64];
    std::snprintf(status, sizeof status, "ibsta = 0x%x iberr = %d\n", static_cast<unsigned>(sta), err);
    return "Error : " + message + "\n" + status + (holdsDescriptor ? "Cleanup: Taking device offline\n" : "");
}

std::string busStatus(int sta, int err, int cnt)
{
    char text[64];
    std::snprintf(text, sizeof text, " | ibsta 0x%x iberr %d ibcnt %d", static_cast<unsigned>(sta), err, cnt);
    return text;
}

// The offline call reports whether the last I/O on the descriptor ended with END.
const std::string kOffline = "ibonl(16, 0)" + busStatus(0x100, 0, 0);
const std::string kOfflineAfterEnd = "ibonl(16, 0)" + busStatus(0x2100, 0, 0);

// One call of the complete run: how it shows in the transcript when it succeeds, how a scripted
// failure of it is named, what the console shows before it, and what the program reports when it fails.
struct Step {
    std::string fault;    // its GPIB_SIM_FAIL name
    std::string call;     // as the transcript writes it
    std::string success;  // the rest of its transcript line when it succeeds
    std::string shownBefore;
    std::string message;
};

const std::vector<Step> kRun = {
    {"ibdev#1", "ibdev(0, 22, 0, 13, 1, 0)", " -> 16" + busStatus(0x100, 0, 0), "", "Unable to open device"},
    {"ibclr#1", "ibclr(16)", busStatus(0x100, 0, 0), "", "Unable to clear device"},
    {"ibwrt#1", "ibwrt(16, \"R0X\", 3)", busStatus(0x2100, 0, 3), "", "Error zerocheck the device"},
    {"ibwrt#2", "ibwrt(16, \"C2X\", 3)", busStatus(0x2100, 0, 3), kZeroing, "Error zerocheck the device"},
    {"ibwrt#3", "ibwrt(16, \"C0X\", 3)", busStatus(0x2100, 0, 3), kZeroing, "Error zerocheck the device"},
    {"ibwrt#4", "ibwrt(16, \"O1X\", 3)", busStatus(0x2100, 0, 3), kZeroing, "Error zerocheck the device"},
    {"ibwrt#5", "ibwrt(16, \"V0.300X\", 7)", busStatus(0x2100, 0, 7), kZeroing + kPause + kEcho,
     "Unable to set voltage"},
    {"ibrd#1", "ibrd(16, 100)", " -> \"NDCA+3.00000E-10\\r\\n\"" + busStatus(0x2100, 0, 18),
     kZeroing + kPause + kEcho + kPause, "Unable to read data from device"},
};
const std::size_t kRead = kRun.size() - 1;

// The transcript of the run's calls up to (not including) step k, all of them successful.
Lines callsBefore(std::size_t k)
{
    Lines lines;
    for (std::size_t s = 0; s < k; ++s)
        lines.push_back(kRun[s].call + kRun[s].success);
    return lines;
}

template <typename T>
std::vector<T> operator+(std::vector<T> items, const std::vector<T> &more)
{
    items.insert(items.end(), more.begin(), more.end());
    return items;
}

// The console up to the read, then what a successful read of reply shows.
std::string shownAfterReading(const std::string &reply)
{
    return kRun[kRead].shownBefore + "Returned string:  " + reply + "\n";
}

std::string readLine(const std::string &quotedBytes, int sta, int cnt)
{
    return "ibrd(16, 100) -> " + quotedBytes + busStatus(sta, 0, cnt);
}

struct Case {
    std::string name;
    Env env;
    Driver driver;
    std::string input;
    std::string out;
    int exitCode;
    Lines calls;           // the transcript's call lines; the instrument's notes under them are not compared here
    std::string err = "";  // besides the line that says why a broken driver could not be used
    testing_support::Streams streams = {};
    // Where Windows differs: its C runtime gives no reason for a failed write, and closed standard
    // streams and /dev/full as a file are POSIX's (Wine hands a Windows program a console instead).
    std::optional<std::string> errOnWindows = std::nullopt;
    bool onWindows = true;
    // err ends with the system's own words for an error, which on Windows are Wine's here and
    // Windows' own on a PC: there only the text before them is compared.
    bool endsInSystemWords = false;
    // Where the vendor's libraries report otherwise than the open driver's.
    std::optional<std::string> outOnWindows = std::nullopt;
    // Why the case cannot be run through a gateway (ThroughTheGateway), or empty.
    std::string notThroughGateway = "";
};

// What a gateway cannot carry. The fault script, the lying counts and the transcript are a program's
// own settings, which the simulated driver inside the program reads: `picoamp-bench gateway` takes
// them as words but starts the bench's server without them, and the LAN driver in the program reads
// no GPIB_SIM_* setting at all.
const std::string kOpeningFailsOtherwiseThroughGateway =
    "the gateway's ibdev fails, and create_link can only refuse the link (VXI-11 error 3): the LAN driver reports "
    "that as EARG with CMPL and says so on stderr; the bench's own iberr does not travel";
const std::string kNegativeCountNotThroughGateway =
    "a count below zero cannot travel: device_read carries the bytes themselves, and the gateway answers a "
    "read its driver counted below zero as an I/O error (17), which the LAN driver reports as ENOL";
const std::string kDriverOfTheCaseNotThroughGateway =
    "the case makes the program find no usable libgpib.so.0 (none, or a broken one); through a gateway the "
    "library it finds is the LAN driver";

// The case, marked as one a gateway cannot carry, with the reason.
Case notThroughGateway(Case c, const std::string &why)
{
    c.notThroughGateway = why;
    return c;
}

// The fault matrix: each call of the run fails in turn with each error its operation really returns.
// The run stops there, reports it with the driver's status, releases the descriptor exactly when one
// exists, and makes no other GPIB call.
std::vector<Case> failingCalls()
{
    struct Failure {
        const char *name;
        int err;
        int bits;  // besides ERR
    };
    const Failure edvr{"EDVR", 0, 0}, earg{"EARG", 4, 0}, eneb{"ENEB", 7, 0};
    const Failure enol{"ENOL", 2, 0x100}, eabo{"EABO", 6, 0x4100};  // a timeout also sets TIMO
    const std::map<std::string, std::vector<Failure>> failures = {
        {"ibdev", {edvr, eneb, earg}}, {"ibclr", {enol, eabo}}, {"ibwrt", {enol, eabo}}, {"ibrd", {eabo, enol}}};

    std::vector<Case> cases;
    for (std::size_t k = 0; k < kRun.size(); ++k) {
        const Step &step = kRun[k];
        const std::string op = step.fault.substr(0, step.fault.find('#'));
        const std::string nth = step.fault.substr(step.fault.find('#') + 1);
        for (const Failure &failure : failures.at(op)) {
            char script[64];
            std::snprintf(script, sizeof script, "%s=%d/%x", step.fault.c_str(), failure.err, failure.bits);
            const bool holds = k > 0;
            const int sta = 0x8000 | failure.bits;
            Lines calls = callsBefore(k) + Lines{step.call + (holds ? "" : " -> -1") + busStatus(sta, failure.err, 0)};
            if (holds)
                calls.push_back(kOffline);
            Case made{op + "_" + nth + "_fails_with_" + failure.name,
                      {{"GPIB_SIM_FAIL", script}},
                      Driver::simulated,
                      "\n\n",
                      step.shownBefore + report(step.message, sta, failure.err, holds),
                      1,
                      calls};
            cases.push_back(op == "ibdev" ? notThroughGateway(made, kOpeningFailsOtherwiseThroughGateway) : made);
        }
    }
    return cases;
}

std::string asQuoted(const std::string &bytes)
{
    std::string text = "\"";
    for (const char c : bytes) {
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\0') {
            text += "\\x00";
        } else {
            text += c;
        }
    }
    return text + "\"";
}

// What the read brings and what the program makes of it. The value is what lies between the
// four-byte lead and the two-byte end; it is printed only when it is a reading in the meter's number
// format, and every other reply is printed whole and refused, never cut or guessed at.
std::vector<Case> replies()
{
    const std::string tooLong = report("Reply too long for a reading", 0x2100, 0, true);
    const std::string notAReading = report("Reply is not a reading", 0x2100, 0, true);
    struct Reply {
        std::string name, bytes, ending;  // ending: what follows the raw reply on the console
        int exitCode;
    };
    const auto taken = [](const std::string &value) { return "Ichar je " + value + "\n"; };
    const std::vector<Reply> cases = {
        {"full_resolution_reading", "NDCA+3.00000E-10\r\n", taken("+3.00000E-10"), 0},
        {"overflow_reading_is_the_meters_own", "ODCA+9.9999E+99\r\n", taken("+9.9999E+99"), 0},
        {"negative_reading", "NDCA-1.23456E-03\r\n", taken("-1.23456E-03"), 0},
        {"six_bytes_have_no_value", "NDCA\r\n", taken(""), 0},
        // Every status letter the meter sends with a reading of current; any other lead is no current.
        {"rel_reading", "ZDCA-1.2345E-12\r\n", taken("-1.2345E-12"), 0},
        {"zero_check_reading", "CDCA+4.00000E-12\r\n", taken("+4.00000E-12"), 0},
        {"current_limit_reading", "LDCA+2.50000E-03\r\n", taken("+2.50000E-03"), 0},
        {"ohms_reading_is_not_a_current", "NOHM+1.00000E+09\r\n", notAReading, 1},
        {"unknown_lead_is_not_a_reading", "XXXX+3.00000E-10ZZ", notAReading, 1},
        // One byte lost or added shifts what lies between lead and end: never a number to print.
        {"cr_only_ending_is_not_a_reading", "NDCA+3.0000E-10\r", notAReading, 1},
        {"reading_without_prefix_is_not_a_reading", "+3.0000E-10\r\n", notAReading, 1},
        {"seven_bytes_are_not_a_reading", "NDCA5\r\n", notAReading, 1},
        {"nul_inside_is_not_a_reading", std::string("NDCA+1\0E-10\r\n", 13), notAReading, 1},
        {"three_digit_exponent_is_not_a_reading", "NDCA+3.0000E-100\r\n", notAReading, 1},
        {"thirteen_characters_are_too_long", "NDCA+3.000000E-10\r\n", tooLong, 1},
        {"hundred_bytes_are_printed_whole", std::string(98, '7') + "\r\n", tooLong, 1},
    };
    std::vector<Case> made;
    for (const Reply &r : cases) {
        const std::string printed = r.bytes.substr(0, r.bytes.find('\0'));
        std::string escaped = asQuoted(r.bytes);
        escaped = escaped.substr(1, escaped.size() - 2);
        made.push_back(
            {r.name,
             {{"GPIB_SIM_REPLY", escaped}, {"GPIB_SIM_REAL_TIME", "0"}},
             Driver::simulated,
             "\n\n",
             shownAfterReading(printed) + r.ending,
             r.exitCode,
             callsBefore(kRead) +
                 Lines{readLine(asQuoted(r.bytes), 0x2100, static_cast<int>(r.bytes.size())), kOfflineAfterEnd}});
    }
    // 150 bytes offered: the read stops at 100 without END, and the rest stays with the talker.
    made.push_back({"more_than_hundred_offered",
                    {{"GPIB_SIM_REPLY", std::string(150, '7')}},
                    Driver::simulated,
                    "\n\n",
                    shownAfterReading(std::string(100, '7')) + report("Reply too long for a reading", 0x100, 0, true),
                    1,
                    callsBefore(kRead) + Lines{readLine("\"" + std::string(100, '7') + "\"", 0x100, 100), kOffline}});
    return made;
}

// A driver that lies about the byte count of a read that went well. A count the read cannot have
// produced refuses the reply; a short one cuts the reply there, so bytes past it are never shown.
std::vector<Case> lyingCounts()
{
    struct Lie {
        std::string name;
        int count;
        std::string shown, message;
    };
    const std::string whole = kCannedReply;
    const std::vector<Lie> lies = {
        {"count_int_min", INT_MIN, whole, "Reply is not a reading"},
        {"count_int_min_plus_one", INT_MIN + 1, whole, "Reply is not a reading"},
        {"count_minus_one", -1, whole, "Reply is not a reading"},
        {"count_past_the_buffer", 101, whole, "Reply too long for a reading"},
        {"count_int_max", INT_MAX, whole, "Reply too long for a reading"},
        {"count_short_of_the_reply", 10, whole.substr(0, 10), "Reply is not a reading"},
        {"count_past_the_reply", 19, whole, "Reply too long for a reading"},
    };
    std::vector<Case> cases;
    for (const Lie &lie : lies) {
        Case made{"driver_reports_" + lie.name,
                  {{"GPIB_SIM_COUNT", "ibrd#1=" + std::to_string(lie.count)}},
                  Driver::simulated,
                  "\n\n",
                  shownAfterReading(lie.shown) + report(lie.message, 0x2100, 0, true),
                  1,
                  callsBefore(kRead) + Lines{readLine(asQuoted(whole), 0x2100, lie.count), kOfflineAfterEnd}};
        cases.push_back(lie.count < 0 ? notThroughGateway(made, kNegativeCountNotThroughGateway) : made);
    }
    return cases;
}

// A console the reading cannot reach: the run must not end as a success, and with no standard output
// at all it must not touch the instrument.
std::vector<Case> lostOutput()
{
    using Out = testing_support::Streams::Out;
    const std::string cannotWrite = "picoamp: the console text could not be written to standard output: ";
    const Lines wholeRun = callsBefore(kRun.size()) + Lines{kOfflineAfterEnd};
    const std::string noReason = cannotWrite + "a write failed\n";
    return {
        {"console_full",
         {},
         Driver::simulated,
         "\n\n",
         "",
         1,
         wholeRun,
         cannotWrite + "No space left on device\n",
         {Out::full},
         noReason},
        {"console_reader_gone",
         {},
         Driver::simulated,
         "\n\n",
         "",
         1,
         wholeRun,
         cannotWrite + "Broken pipe\n",
         {Out::readerGone},
         noReason},
        {"console_closed",
         {},
         Driver::simulated,
         "\n\n",
         "",
         1,
         {},
         "picoamp: standard output is closed: the reading could not be shown\n",
         {Out::closed},
         {},
         false},
        // Closed input and error are the null device: end of input confirms, and the driver's files
        // cannot take their place.
        {"input_and_error_closed",
         {},
         Driver::simulated,
         "",
         shownAfterReading(kCannedReply) + "Ichar je +3.00000E-10\n",
         0,
         wholeRun,
         "",
         {Out::collected, true},
         {},
         false},
    };
}

// Input that cannot be read confirms no pause: nobody is there to answer it. The run stops at the
// first pause, says why on stderr and makes no GPIB call after it. (End of input still confirms.)
std::vector<Case> unreadableInput()
{
    using In = testing_support::Streams::In;
    using Out = testing_support::Streams::Out;
    const std::string cannotRead = "picoamp: standard input could not be read at the pause: ";
    const Env instant = {{"GPIB_SIM_REAL_TIME", "0"}};
    const std::size_t firstPause = kRead - 1;  // the voltage write comes after it
    return {
        {"input_unreadable_as_nohup_leaves_it",
         instant,
         Driver::simulated,
         "\n\n",
         kZeroing + kPausePrompt,
         1,
         callsBefore(firstPause),
         cannotRead + "Bad file descriptor\n",
         {Out::collected, false, In::unreadable},
         {},
         true,
         true},
        {"input_from_a_folder",
         instant,
         Driver::simulated,
         "\n\n",
         kZeroing + kPausePrompt,
         1,
         callsBefore(firstPause),
         cannotRead + "Is a directory\n",
         {Out::collected, false, In::folder},
         {},
         true,
         true},
    };
}

std::vector<Case> allCases()
{
    std::vector<Case> cases = {
        {"complete_run",
         {},
         Driver::simulated,
         "\n\n",
         shownAfterReading(kCannedReply) + "Ichar je +3.00000E-10\n",
         0,
         callsBefore(kRun.size()) + Lines{kOfflineAfterEnd}},
        // End of input confirms both pauses: nobody is left to press a key.
        {"pauses_confirmed_by_end_of_input",
         {},
         Driver::simulated,
         "",
         shownAfterReading(kCannedReply) + "Ichar je +3.00000E-10\n",
         0,
         callsBefore(kRun.size()) + Lines{kOfflineAfterEnd}},
        notThroughGateway(
            {"no_driver_installed", {}, Driver::none, "\n\n", report("Unable to open device", 0x8000, 0, false), 1, {}},
            kDriverOfTheCaseNotThroughGateway),
        // The driver lacks ibrd: only the read fails, and the offline call still reaches the driver.
        notThroughGateway({"driver_without_read",
                           {},
                           Driver::withoutRead,
                           "\n\n",
                           kRun[kRead].shownBefore + report("Unable to read data from device", 0x8000, 0, true),
                           1,
                           callsBefore(kRead) + Lines{kOfflineAfterEnd}},
                          kDriverOfTheCaseNotThroughGateway),
        // A broken driver is a clean EDVR report, never a crash.
        notThroughGateway({"driver_is_not_a_library",
                           {},
                           Driver::notALibrary,
                           "\n\n",
                           report("Unable to open device", 0x8000, 0, false),
                           1,
                           {}},
                          kDriverOfTheCaseNotThroughGateway),
        notThroughGateway({"driver_for_another_processor",
                           {},
                           Driver::wrongArchitecture,
                           "\n\n",
                           report("Unable to open device", 0x8000, 0, false),
                           1,
                           {}},
                          kDriverOfTheCaseNotThroughGateway),
        notThroughGateway({"driver_of_the_other_width",
                           {},
                           Driver::otherWidth,
                           "\n\n",
                           report("Unable to open device", 0x8000, 0, false),
                           1,
                           {}},
                          kDriverOfTheCaseNotThroughGateway),
        // Without the status functions nothing could be reported truly, so no call reaches the driver.
        notThroughGateway({"driver_without_status",
                           {},
                           Driver::withoutStatus,
                           "\n\n",
                           report("Unable to open device", 0x8000, 0, false),
                           1,
                           {}},
                          kDriverOfTheCaseNotThroughGateway),
        {"read_with_nothing_to_send_times_out",
         {{"GPIB_SIM_REPLY", ""}},
         Driver::simulated,
         "\n\n",
         kRun[kRead].shownBefore + report("Unable to read data from device", 0xc100, 6, true),
         1,
         callsBefore(kRead) + Lines{"ibrd(16, 100)" + busStatus(0xc100, 6, 0), kOffline}},
        // The reading follows the circuit on the bench: 0.300 V over 1 MOhm.
        {"reading_follows_the_resistor",
         {{"GPIB_SIM_RESISTANCE", "1e6"}},
         Driver::simulated,
         "\n\n",
         shownAfterReading("NDCA+3.00000E-07\r\n") + "Ichar je +3.00000E-07\n",
         0,
         callsBefore(kRead) + Lines{readLine("\"NDCA+3.00000E-07\\r\\n\"", 0x2100, 18), kOfflineAfterEnd}},
        // Nothing listens at address 22, but the instrument at 9 takes the device clear as every
        // powered device takes command bytes: the writes find no listener.
        {"instrument_at_another_address",
         {{"GPIB_SIM_ADDRESS", "9"}},
         Driver::simulated,
         "\n\n",
         report("Error zerocheck the device", 0x8100, 2, true),
         1,
         Lines{kRun[0].call + kRun[0].success, kRun[1].call + kRun[1].success, kRun[2].call + busStatus(0x8100, 2, 0),
               kOffline}},
        // A bench setting that does not parse is named, and the bench has no board rather than a guess:
        // the open driver's library calls that a system error, the vendor's a missing board.
        notThroughGateway(
            {"refused_bench_setting",
             {{"GPIB_SIM_FAIL", "ibwrt#0=6"}},
             Driver::simulated,
             "\n\n",
             report("Unable to open device", 0x8000, 0, false),
             1,
             {},
             "simulated GPIB driver: GPIB_SIM_FAIL: 'ibwrt#0=6' is not OPERATION#N=IBERR or OPERATION#N=IBERR/HEXBITS "
             "(OPERATION the name of a GPIB function such as ibwrt, N from 1); board 0 is not available\n",
             {},
             {},
             true,
             false,
             report("Unable to open device", 0x8000, 7, false)},
            "picoamp-bench gateway refuses this fault script itself (exit 125, in its own words, before there is a "
            "gateway); the words the case expects are the simulated driver's, inside the program"),
        // The bus log that cannot be written is named; the run itself is not affected.
        notThroughGateway(
            {"transcript_cannot_be_written",
             {{"GPIB_SIM_TRANSCRIPT", "/dev/full"}},
             Driver::simulated,
             "\n\n",
             shownAfterReading(kCannedReply) + "Ichar je +3.00000E-10\n",
             0,
             {},
             "simulated GPIB driver: GPIB_SIM_TRANSCRIPT: cannot write '/dev/full': No space left on device\n",
             {},
             {},
             false},
            "the case expects the simulated driver's own words about its transcript on the program's stderr; "
            "through a gateway the bench's server writes it, and says so in the bench's log"),
        // The final offline call is not examined: the measurement is complete.
        {"final_offline_failing_is_not_reported",
         {{"GPIB_SIM_FAIL", "ibonl#1=2"}},
         Driver::simulated,
         "\n\n",
         shownAfterReading(kCannedReply) + "Ichar je +3.00000E-10\n",
         0,
         callsBefore(kRun.size()) + Lines{"ibonl(16, 0)" + busStatus(0x8000, 2, 0)}},
    };
    return cases + failingCalls() + replies() + lyingCounts() + lostOutput() + unreadableInput();
}

// gtest names a failing case by this rather than by its bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// Only the call lines: the indented lines under them are the instrument's side.
Lines callLines(const std::string &transcript)
{
    Lines lines;
    std::istringstream in(transcript);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != ' ')
            lines.push_back(line);
    return lines;
}

// Where a program runs and how its console shows what the Linux program prints.
class Platform {
public:
    virtual ~Platform() = default;
    // Why this platform cannot run here, or empty.
    virtual std::string unavailable() const = 0;
    virtual testing_support::Outcome run(const Case &c, const std::string &transcript) const = 0;
    // The Linux program's console text as this platform's program shows it.
    virtual std::string shown(const std::string &text) const { return text; }
    // What the case's program writes on stderr here, besides a broken driver's reason.
    virtual std::string err(const Case &c) const { return c.err; }
    virtual std::string out(const Case &c) const { return c.out; }
    virtual void expectErr(const Case &c, const std::string &err) const { EXPECT_EQ(err, shown(this->err(c))); }
    // Checks the line the language interface writes on stderr when the driver cannot be used.
    virtual void expectDriverReason(Driver driver, const std::string &line) const = 0;
    // Whether a run may lose output that is not the program's own: Wine now and then loses what
    // the pause's child process (cmd's "pause") prints, or the child altogether.
    virtual bool losesChildOutput() const { return false; }
};

// The bench settings of a case, with the transcript where the test reads it unless the case names
// its own.
Env withTranscript(Env env, const std::string &transcript)
{
    env.emplace("GPIB_SIM_TRANSCRIPT", transcript);
    return env;
}

class Linux final : public Platform {
public:
    static std::string folder(Driver driver)
    {
        switch (driver) {
        case Driver::simulated: return paths::simDriverDir;
        case Driver::none: return paths::noDriverDir;
        case Driver::withoutRead: return paths::withoutReadDir;
        case Driver::withoutStatus: return paths::withoutStatusDir;
        case Driver::notALibrary: return scratchFolder("linux-not-a-library", {{"libgpib.so.0", {}, kNotALibrary}});
        case Driver::wrongArchitecture:
            return scratchFolder("linux-wrong-architecture", {{"libgpib.so.0", {}, foreignElf()}});
        case Driver::otherWidth: return scratchFolder("linux-other-width", {{"libgpib.so.0", {}, otherWidthElf()}});
        }
        return {};
    }

    std::string unavailable() const override { return {}; }
    testing_support::Outcome run(const Case &c, const std::string &transcript) const override
    {
        Env env = withTranscript(c.env, transcript);
        env["LD_LIBRARY_PATH"] = folder(c.driver);
        return testing_support::run({paths::picoamp}, env, c.input, {}, c.streams);
    }

    // The dynamic loader's own words, as dlerror() gives them.
    void expectDriverReason(Driver driver, const std::string &line) const override
    {
        const std::string found = folder(driver) + "/libgpib.so.0: ";
        const std::string notFound = "libgpib.so.0: cannot open shared object file: No such file or directory";
        const std::map<Driver, std::string> reasons = {
            {Driver::none, notFound},
            {Driver::withoutRead, found + "undefined symbol: ibrd"},
            {Driver::withoutStatus, found + "undefined symbol: ThreadIbsta"},
            {Driver::notALibrary, found + "file too short"},
            // The loader passes over a library for another machine as if it were not there.
            {Driver::wrongArchitecture, notFound},
            {Driver::otherWidth, "libgpib.so.0: wrong ELF class: ELFCLASS32"},
        };
        EXPECT_EQ(line, "picoamp: " + reasons.at(driver) + "\n");
    }
};

// The Linux program on the LAN driver, its gateway the bench of the case's settings, each run in a
// private network namespace of its own (tests/lan/through_gateway.sh): the program must print,
// exit and talk on the bus exactly as on the simulated driver.
class ThroughTheGateway final : public Platform {
public:
    std::string unavailable() const override
    {
        static const std::string why = [] {
            const auto probe = testing_support::run({"/bin/sh", paths::throughGateway, "--can-run"}, {}, "");
            if (probe.exitCode == 0)
                return std::string();
            const std::string said = probe.out.substr(0, probe.out.find('\n'));
            return said.empty() ? "through_gateway.sh --can-run ended with " + std::to_string(probe.exitCode) : said;
        }();
        return why;
    }

    // The bench's settings go to the gateway as words, the rest of the environment to the program.
    // The bench keeps the Linux platform's default of instant time (childEnvironment).
    testing_support::Outcome run(const Case &c, const std::string &transcript) const override
    {
        Env settings = withTranscript(c.env, transcript);
        settings.emplace("GPIB_SIM_REAL_TIME", "0");
        std::vector<std::string> argv = {"/bin/sh",
                                         paths::throughGateway,
                                         paths::launcher,
                                         paths::lanDriverDir,
                                         settings.at("GPIB_SIM_TRANSCRIPT"),
                                         paths::picoamp};
        Env env;
        for (const auto &[name, value] : settings) {
            if (name.rfind("GPIB_SIM_", 0) != 0)
                env[name] = value;
            else if (name != "GPIB_SIM_TRANSCRIPT")
                argv.push_back(name + "=" + value);
        }
        return testing_support::run(argv, env, c.input, {}, c.streams);
    }

    void expectDriverReason(Driver, const std::string &line) const override
    {
        ADD_FAILURE() << "a case of a broken driver ran through the gateway: " << line;
    }
};

// A tool a platform needs: where it was found (empty if it was not), and what its absence means.
struct Tool {
    const char *path;
    const char *missing;
};

// What one width of the Windows program needs to run under Wine here.
struct WindowsWidth {
    std::string label;          // names its scratch folders
    std::string builds;         // its cross build
    std::string driver;         // the driver library it loads
    std::string foreignDriver;  // the other width's simulated driver: a library for another processor
    std::string wine;           // the Wine loader that starts it
    std::string prefix;         // the Wine prefix it runs in
    std::vector<Tool> tools;
    const char *statusName;  // the first status symbol its interface looks up
};

// A Windows program under Wine, its simulated driver beside it.
class Windows final : public Platform {
public:
    explicit Windows(WindowsWidth width) : width_(std::move(width)) {}

    bool losesChildOutput() const override { return true; }

    std::string folder(Driver driver) const
    {
        static const std::map<Driver, std::string> names = {{Driver::simulated, "full"},
                                                            {Driver::none, "none"},
                                                            {Driver::withoutRead, "without-read"},
                                                            {Driver::withoutStatus, "without-status"}};
        const std::string built = width_.builds + "/tests/drivers/";
        const std::string program = built + "none/picoamp.exe";
        if (driver == Driver::notALibrary)
            return scratchFolder(width_.label + "-not-a-library",
                                 {{"picoamp.exe", program, {}}, {width_.driver, {}, kNotALibrary}});
        // The other width's driver under this width's name: for another processor, and of the other width.
        if (driver == Driver::wrongArchitecture || driver == Driver::otherWidth)
            return scratchFolder(width_.label + "-wrong-architecture",
                                 {{"picoamp.exe", program, {}}, {width_.driver, width_.foreignDriver, {}}});
        return built + names.at(driver);
    }

    std::string err(const Case &c) const override { return c.errOnWindows.value_or(c.err); }
    std::string out(const Case &c) const override { return c.outOnWindows.value_or(c.out); }

    void expectErr(const Case &c, const std::string &err) const override
    {
        const std::string expected = shown(this->err(c));
        if (!c.endsInSystemWords) {
            EXPECT_EQ(err, expected);
            return;
        }
        const std::string before = expected.substr(0, expected.rfind(": ") + 2);
        EXPECT_EQ(err.rfind(before, 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }

    std::string unavailable() const override
    {
        for (const Tool &tool : width_.tools)
            if (*tool.path == '\0')
                return tool.missing;
        if (!fs::exists(folder(Driver::simulated) + "/picoamp.exe") || !fs::exists(width_.foreignDriver))
            return "the Windows builds are missing (no MinGW-w64)";
        if (!fs::exists(width_.wine))
            return width_.wine + " is missing: the ctest fixture that makes it has not run";
        return {};
    }

    testing_support::Outcome run(const Case &c, const std::string &transcript) const override
    {
        return runIn(folder(c.driver), c.env, c.input, transcript, {}, c.streams);
    }

    testing_support::Outcome runIn(const std::string &programFolder, const Env &caseEnv, const std::string &input,
                                   const std::string &transcript, const std::string &cwd,
                                   const testing_support::Streams &streams = {}) const
    {
        Env env = withTranscript(caseEnv, transcript);
        env["WINEPREFIX"] = width_.prefix;
        env["WINEDEBUG"] = "-all";
        env["GPIB_SIM_TRANSCRIPT"] = "Z:" + env["GPIB_SIM_TRANSCRIPT"];  // Wine's drive for the Unix root
        return testing_support::run({width_.wine, programFolder + "/picoamp.exe"}, env, input, cwd, streams);
    }

    // The system's message for the error, whose words are Wine's here and Windows' on a PC.
    void expectDriverReason(Driver driver, const std::string &line) const override
    {
        const std::string named = width_.driver + ": " +
                                  (driver == Driver::withoutRead     ? "ibrd: "
                                   : driver == Driver::withoutStatus ? std::string(width_.statusName) + ": "
                                                                     : "");
        EXPECT_EQ(line.rfind("picoamp: " + named, 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }

    // The console's own pause prints its own prompt and no line break after the key; text-mode
    // stdout turns every "\n" into "\r\n", the reply's own line ending included.
    std::string shown(const std::string &text) const override
    {
        const std::string prompt = kPausePrompt;
        std::string windows;
        for (std::size_t k = 0; k < text.size(); ++k) {
            if (text.compare(k, prompt.size(), prompt) == 0) {
                windows += "Press any key to continue... ";
                k += prompt.size() - 1;
                if (k + 1 < text.size() && text[k + 1] == '\n')
                    ++k;
            } else {
                windows += text[k] == '\n' ? "\r\n" : std::string(1, text[k]);
            }
        }
        return windows;
    }

private:
    WindowsWidth width_;
};

// The 64-bit program with its simulated ni4882.dll, under wine64.
const Windows kWindows64({"win64",
                          paths::windows64,
                          "ni4882.dll",
                          std::string(paths::windows32) + "/sim/gpib-32.dll",
                          paths::wine64,
                          paths::winePrefix,
                          {{paths::wine64, "wine64 is not installed"}},
                          "ThreadIbsta"});

// The 32-bit program, the one bench PCs run, with its simulated gpib-32.dll: under Debian's 32-bit
// Wine, each 32-bit process emulated by qemu-user, so that it runs whether or not this kernel runs
// 32-bit code. The loader is a private copy of wine64 that tests/wine32/start.sh sets up.
const Windows kWindows32({"win32",
                          paths::windows32,
                          "gpib-32.dll",
                          std::string(paths::windows64) + "/sim/ni4882.dll",
                          paths::wine32Loader,
                          paths::wine32Prefix,
                          {{paths::wine64, "wine64 is not installed"},
                           {paths::wine32, "the 32-bit Wine is not installed (Debian: wine32:i386)"},
                           {paths::qemuI386, "qemu-user is not installed (no qemu-i386)"}},
                          "user_ibsta"});

// The transcript of the test that is running: its own file, as tests of the same case on other
// platforms may run at the same time.
std::string transcriptOfThisTest()
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '.');
    return std::string(paths::scratch) + "/" + name + ".transcript";
}

void expectCase(const Platform &platform, const Case &c)
{
    const std::string transcript = transcriptOfThisTest();
    std::remove(transcript.c_str());

    auto outcome = platform.run(c, transcript);
    // A run whose console text is off where the platform loses a child's output runs once more; the
    // second run must be right in every respect.
    if (platform.losesChildOutput() && outcome.out != platform.shown(platform.out(c))) {
        std::remove(transcript.c_str());
        outcome = platform.run(c, transcript);
    }

    EXPECT_EQ(outcome.out, platform.shown(platform.out(c)));
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    std::string err = outcome.err;
    if (c.driver != Driver::simulated) {
        const std::string line = err.substr(0, err.find('\n') + 1);
        platform.expectDriverReason(c.driver, line);
        err.erase(0, line.size());
    }
    platform.expectErr(c, err);
    EXPECT_EQ(callLines(testing_support::readFile(transcript)), c.calls);
}

class OnLinux : public ::testing::TestWithParam<Case> {};

TEST_P(OnLinux, PrintsExitsAndTalksAsExpected) { expectCase(Linux(), GetParam()); }

// The table on a Windows platform, skipped with the reason where it cannot run here.
template <const Windows &platform>
class OnWindows : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (const std::string why = platform.unavailable(); !why.empty())
            GTEST_SKIP() << why;
        if (!GetParam().onWindows)
            GTEST_SKIP() << "POSIX streams only";
    }
};
using OnWindows64 = OnWindows<kWindows64>;
using OnWindows32 = OnWindows<kWindows32>;

class OnLinuxThroughTheGateway : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (const std::string why = ThroughTheGateway().unavailable(); !why.empty())
            GTEST_SKIP() << why;
        if (!GetParam().notThroughGateway.empty())
            GTEST_SKIP() << GetParam().notThroughGateway;
    }
};

TEST_P(OnLinuxThroughTheGateway, PrintsExitsAndTalksAsExpected) { expectCase(ThroughTheGateway(), GetParam()); }

TEST_P(OnWindows64, PrintsExitsAndTalksAsExpected) { expectCase(kWindows64, GetParam()); }
TEST_P(OnWindows32, PrintsExitsAndTalksAsExpected) { expectCase(kWindows32, GetParam()); }

const auto caseName = [](const ::testing::TestParamInfo<Case> &param) { return param.param.name; };
INSTANTIATE_TEST_SUITE_P(Run, OnLinux, ::testing::ValuesIn(allCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Run, OnLinuxThroughTheGateway, ::testing::ValuesIn(allCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Run, OnWindows64, ::testing::ValuesIn(allCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Run, OnWindows32, ::testing::ValuesIn(allCases()), caseName);

// A driver DLL in the current folder is not the driver: only the program's folder and the system's
// are searched, so a stray DLL cannot be run in its place.
void expectCurrentFolderDriverIgnored(const Windows &windows)
{
    if (const std::string why = windows.unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const std::string transcript = transcriptOfThisTest();
    std::remove(transcript.c_str());

    const auto outcome =
        windows.runIn(windows.folder(Driver::none), {}, "\n\n", transcript, windows.folder(Driver::simulated));

    EXPECT_EQ(outcome.out, windows.shown(report("Unable to open device", 0x8000, 0, false)));
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(transcript)) << "the DLL in the current folder was loaded";
}

TEST(OnWindows64Only, DriverInTheCurrentFolderIsNotLoaded) { expectCurrentFolderDriverIgnored(kWindows64); }
TEST(OnWindows32Only, DriverInTheCurrentFolderIsNotLoaded) { expectCurrentFolderDriverIgnored(kWindows32); }

}  // namespace
