// SPDX-License-Identifier: MIT
#pragma once
// The end-of-run check of standard output, the same on every platform.

namespace console {

// From now on, at exit: flush standard output, and if any of it could not be written, say so on
// standard error and end with status 1, whatever the run returned.
void checkStandardOutputAtExit();

}  // namespace console
