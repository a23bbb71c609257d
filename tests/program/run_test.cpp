// The whole run through the real picoamp binary on the simulated bench: for each case, everything
// printed on stdout byte for byte, the exit status, and every call the bus saw.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "test_paths.h"

namespace {

using Env = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// What the console shows along the run, with both pauses answered from a pipe.
const std::string kZeroing = "Probiha nulovani pikoampermetru\n";
const std::string kPause = "Press any key to continue . . . \n";
const std::string kEcho = "Vchar je V0.300X";
const std::string kCannedReply = "NDCA+3.0000E-10\r\n";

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

const std::string kOffline = "ibonl(16, 0)" + busStatus(0x100, 0, 0);

// One call of the complete run: how it shows in the transcript when it succeeds, how a scripted
// failure of it is named, what the console shows before it, and what the program reports when it fails.
struct Step {
    std::string fault;      // its GPIB_SIM_FAIL name
    std::string call;       // as the transcript writes it
    std::string success;    // the rest of its transcript line when it succeeds
    std::string shownBefore;
    std::string message;
};

const std::vector<Step> kRun = {
    {"ibdev#1", "ibdev(0, 22, 0, 13, 1, 0)", " -> 16" + busStatus(0x100, 0, 0), "", "Unable to open device"},
    {"ibclr#1", "ibclr(16)", busStatus(0x100, 0, 0), "", "Unable to clear device"},
    {"ibwrt#1", "ibwrt(16, \"R0X\", 3)", busStatus(0x100, 0, 3), "", "Error zerocheck the device"},
    {"ibwrt#2", "ibwrt(16, \"C2X\", 3)", busStatus(0x100, 0, 3), kZeroing, "Error zerocheck the device"},
    {"ibwrt#3", "ibwrt(16, \"C0X\", 3)", busStatus(0x100, 0, 3), kZeroing, "Error zerocheck the device"},
    {"ibwrt#4", "ibwrt(16, \"O1X\", 3)", busStatus(0x100, 0, 3), kZeroing, "Error zerocheck the device"},
    {"ibwrt#5", "ibwrt(16, \"V0.300X\", 7)", busStatus(0x100, 0, 7), kZeroing + kPause + kEcho,
     "Unable to set voltage"},
    {"ibrd#1", "ibrd(16, 100)", " -> \"NDCA+3.0000E-10\\r\\n\"" + busStatus(0x2100, 0, 17),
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
std::string shownAfterReading(const std::string &reply) { return kRun[kRead].shownBefore + "Returned string:  " + reply + "\n"; }

std::string readLine(const std::string &quotedBytes, int sta, int cnt)
{
    return "ibrd(16, 100) -> " + quotedBytes + busStatus(sta, 0, cnt);
}

struct Case {
    std::string name;
    Env env;
    std::string driverDir;
    std::string input;
    std::string out;
    int exitCode;
    Lines calls;  // the transcript's call lines; the instrument's notes under them are not compared here
    std::string err = "";
};

// Each tested call fails in turn with an error it really returns; the run stops there, reports it,
// and releases the descriptor exactly when one exists.
std::vector<Case> failingCalls()
{
    struct Failure {
        int err;
        int bits;
    };
    std::vector<Case> cases;
    for (std::size_t k = 0; k < kRun.size(); ++k) {
        const Step &step = kRun[k];
        const Failure failure = k == 0 ? Failure{7, 0} : k == 1 ? Failure{2, 0x100} : Failure{6, 0x4100};
        char script[64];
        std::snprintf(script, sizeof script, "%s=%d/%x", step.fault.c_str(), failure.err, failure.bits);
        const bool holds = k > 0;
        Lines calls = callsBefore(k) + Lines{step.call + (holds ? "" : " -> -1") +
                                             busStatus(0x8000 | failure.bits, failure.err, 0)};
        if (holds)
            calls.push_back(kOffline);
        cases.push_back({"fails_" + step.fault.substr(0, step.fault.find('#')) + "_" + step.fault.substr(step.fault.find('#') + 1),
                         {{"GPIB_SIM_FAIL", script}}, paths::simDriverDir, "\n\n",
                         step.shownBefore + report(step.message, 0x8000 | failure.bits, failure.err, holds), 1,
                         calls});
    }
    return cases;
}

std::vector<Case> replies()
{
    const std::string hundred = std::string(98, '7') + "\r\n";
    const std::string tooLong = report("Reply too long for a reading", 0x2100, 0, true);
    struct Reply {
        std::string name, escaped, bytes, quoted, value;
    };
    // Replies the program takes: the value is what lies between the four-byte lead and the two-byte end.
    const std::vector<Reply> taken = {
        {"six_bytes_have_no_value", "NDCA\\r\\n", "NDCA\r\n", "\"NDCA\\r\\n\"", ""},
        {"seven_bytes_give_one_character", "NDCA5\\r\\n", "NDCA5\r\n", "\"NDCA5\\r\\n\"", "5"},
        {"nul_inside_cuts_both_texts", "NDCA+1\\0E-10\\r\\n", std::string("NDCA+1\0E-10\r\n", 13),
         "\"NDCA+1\\x00E-10\\r\\n\"", "+1"},
    };
    std::vector<Case> cases;
    for (const Reply &r : taken) {
        const std::string printed = r.bytes.substr(0, r.bytes.find('\0'));
        cases.push_back({r.name, {{"GPIB_SIM_REPLY", r.escaped}}, paths::simDriverDir, "\n\n",
                         shownAfterReading(printed) + "Ichar je " + r.value + "\n", 0,
                         callsBefore(kRead) + Lines{readLine(r.quoted, 0x2100, static_cast<int>(r.bytes.size())), kOffline}});
    }
    // Replies whose value does not fit: printed whole, then refused rather than cut.
    cases.push_back({"eighteen_bytes_are_too_long", {{"GPIB_SIM_REPLY", "NDCA+3.0000E-100\\r\\n"}}, paths::simDriverDir,
                     "\n\n", shownAfterReading("NDCA+3.0000E-100\r\n") + tooLong, 1,
                     callsBefore(kRead) + Lines{readLine("\"NDCA+3.0000E-100\\r\\n\"", 0x2100, 18), kOffline}});
    cases.push_back({"hundred_bytes_are_printed_whole", {{"GPIB_SIM_REPLY", std::string(98, '7') + "\\r\\n"}},
                     paths::simDriverDir, "\n\n", shownAfterReading(hundred) + tooLong, 1,
                     callsBefore(kRead) + Lines{readLine("\"" + std::string(98, '7') + "\\r\\n\"", 0x2100, 100), kOffline}});
    // 150 bytes offered: the read stops at 100 without END, and the rest stays with the talker.
    cases.push_back({"more_than_hundred_offered", {{"GPIB_SIM_REPLY", std::string(150, '7')}}, paths::simDriverDir,
                     "\n\n", shownAfterReading(std::string(100, '7')) + report("Reply too long for a reading", 0x100, 0, true), 1,
                     callsBefore(kRead) + Lines{readLine("\"" + std::string(100, '7') + "\"", 0x100, 100), kOffline}});
    return cases;
}

std::vector<Case> allCases()
{
    std::vector<Case> cases = {
        {"complete_run", {}, paths::simDriverDir, "\n\n", shownAfterReading(kCannedReply) + "Ichar je +3.0000E-10\n", 0,
         callsBefore(kRun.size()) + Lines{kOffline}},
        // End of input confirms both pauses: nobody is left to press a key.
        {"pauses_confirmed_by_end_of_input", {}, paths::simDriverDir, "",
         shownAfterReading(kCannedReply) + "Ichar je +3.0000E-10\n", 0, callsBefore(kRun.size()) + Lines{kOffline}},
        {"no_driver_installed", {}, paths::noDriverDir, "\n\n", report("Unable to open device", 0x8000, 0, false), 1, {}},
        // The driver lacks ibrd: only the read fails, and the offline call still reaches the driver.
        {"driver_without_read", {}, paths::withoutReadDir, "\n\n",
         kRun[kRead].shownBefore + report("Unable to read data from device", 0x8000, 0, true), 1,
         callsBefore(kRead) + Lines{kOffline}},
        // Without the status functions nothing could be reported truly, so no call reaches the driver.
        {"driver_without_status", {}, paths::withoutStatusDir, "\n\n", report("Unable to open device", 0x8000, 0, false),
         1, {}},
        {"read_with_nothing_to_send_times_out", {{"GPIB_SIM_REPLY", ""}}, paths::simDriverDir, "\n\n",
         kRun[kRead].shownBefore + report("Unable to read data from device", 0xc100, 6, true), 1,
         callsBefore(kRead) + Lines{"ibrd(16, 100)" + busStatus(0xc100, 6, 0), kOffline}},
        // The reading follows the circuit on the bench: 0.300 V over 1 MOhm.
        {"reading_follows_the_resistor", {{"GPIB_SIM_RESISTANCE", "1e6"}}, paths::simDriverDir, "\n\n",
         shownAfterReading("NDCA+3.0000E-07\r\n") + "Ichar je +3.0000E-07\n", 0,
         callsBefore(kRead) + Lines{readLine("\"NDCA+3.0000E-07\\r\\n\"", 0x2100, 17), kOffline}},
        // Nothing listens at address 22: the first contact fails with ENOL.
        {"instrument_at_another_address", {{"GPIB_SIM_ADDRESS", "9"}}, paths::simDriverDir, "\n\n",
         report("Unable to clear device", 0x8100, 2, true), 1,
         Lines{kRun[0].call + kRun[0].success, "ibclr(16)" + busStatus(0x8100, 2, 0), kOffline}},
        // A bench setting that does not parse is named, and the bench has no board rather than a guess.
        {"refused_bench_setting", {{"GPIB_SIM_FAIL", "ibwrt#0=6"}}, paths::simDriverDir, "\n\n",
         report("Unable to open device", 0x8000, 7, false), 1, {},
         "simulated GPIB driver: GPIB_SIM_FAIL: 'ibwrt#0=6' is not OPERATION#N=IBERR or OPERATION#N=IBERR/HEXBITS "
         "(OPERATION one of ibdev ibclr ibwrt ibrd ibonl, N from 1); board 0 is not available\n"},
        // The final offline call is not examined: the measurement is complete.
        {"final_offline_failing_is_not_reported", {{"GPIB_SIM_FAIL", "ibonl#1=2"}}, paths::simDriverDir, "\n\n",
         shownAfterReading(kCannedReply) + "Ichar je +3.0000E-10\n", 0,
         callsBefore(kRun.size()) + Lines{"ibonl(16, 0)" + busStatus(0x8000, 2, 0)}},
    };
    return cases + failingCalls() + replies();
}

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

class Run : public ::testing::TestWithParam<Case> {};

TEST_P(Run, PrintsExitsAndTalksAsExpected)
{
    const Case &c = GetParam();
    const std::string transcript = std::string(paths::scratch) + "/" + c.name + ".transcript";
    std::remove(transcript.c_str());
    Env env = c.env;
    env["LD_LIBRARY_PATH"] = c.driverDir;
    env["GPIB_SIM_TRANSCRIPT"] = transcript;

    const auto outcome = testing_support::run(paths::picoamp, env, c.input);

    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(callLines(testing_support::readFile(transcript)), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Bench, Run, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case> &param) { return param.param.name; });

}  // namespace
