// SPDX-License-Identifier: MIT
#pragma once
// The files the tap writes for a recording: the bench file, replaced whole by one written beside it,
// and, when it cannot be, the word to the launcher, which then ends record with its own failure
// status (125).
#include <string>

#include "sim/common/result.h"

namespace tap {

// The variable by which the launcher names a folder of its own (private to the user, made for this
// run): a recording that cannot be written leaves a file there, kRecordFailedMarker.
inline constexpr char kRecordFailedFolderVariable[] = "PICOAMP_TAP_RECORD_FAILED_DIR";
inline constexpr char kRecordFailedMarker[] = "failed";

// Writes text to a new file beside path, under a name nobody can foresee and that nothing else
// holds, then moves it over path at once; or says why it cannot. Nothing there is ever opened or
// followed, and no open waits (a FIFO planted in a shared folder cannot hang the program).
sim::Result<> replaceWhole(const std::string &path, const std::string &text);

// Tells the launcher that the recording could not be written (once is enough; again is harmless).
// Without the launcher's folder (a tap run by hand), it does nothing.
void tellLauncherRecordingFailed();

}  // namespace tap
