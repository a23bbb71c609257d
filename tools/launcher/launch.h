#pragma once
// What picoamp-bench does differently on each system (run_posix.cpp, run_windows.cpp): how it reads
// its arguments, sets a variable for the program and runs the program on the bench. The commands,
// the usage and the settings check are one for both (picoamp_bench.cpp).
#include <string>
#include <vector>

#include "sim/common/result.h"

namespace launcher {

// env's convention: the launcher's own failure, a program that cannot run, a program not found.
inline constexpr int kLauncherFailed = 125;
inline constexpr int kCannotRun = 126;
inline constexpr int kNotFound = 127;

// "picoamp-bench: what" on standard error.
void complain(const std::string &what);

// The arguments after the launcher's own name, as UTF-8 text.
std::vector<std::string> arguments(int argc, char **argv);

// Sets name=value for the program run next, or says why it cannot.
sim::Result<> setVariable(const std::string &name, const std::string &value);

// A variable as the program run next reads it with getenv; null when it has none.
const char *variable(const char *name);

// The GPIB library a program is run with: the simulated driver, or the tap in front of the real
// driver (record and trace).
enum class Library { simulated, tap };

// What the launcher does with the program: becomes it, so that its status is the program's own; or
// (record) runs it and waits for it, then says whether the recording could be written: the tap
// leaves a file in a folder the launcher made for the run and names in kRecordFailedFolderVariable
// (the tap's own name for it is in tap/files.h).
enum class Waiting { no, forTheRecording };
inline constexpr char kRecordFailedFolderVariable[] = "PICOAMP_TAP_RECORD_FAILED_DIR";
inline constexpr char kRecordFailedMarker[] = "failed";

// Runs program (its name, then its arguments) with that library as its GPIB library and returns the
// status to end with: the program's own, or one of the codes above, the reason said. Waiting for the
// recording, a program ended by a signal ends the launcher by the same signal, and one whose
// recording could not be written ends it with kLauncherFailed.
int run(const std::vector<std::string> &program, Library library = Library::simulated,
        Waiting waiting = Waiting::no);

// The real driver a program would load without the tap, by its full path; or why there is none.
// Never the simulated driver, nor the tap.
sim::Result<std::string> realDriver();

// The shared bench's server program the driver beside this launcher starts; or why there is none.
sim::Result<std::string> serverProgram();

// Opens the address in the user's browser, without waiting for it; or why it cannot.
sim::Result<> openInBrowser(const std::string &address);

}  // namespace launcher
