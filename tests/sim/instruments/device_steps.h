// SPDX-License-Identifier: MIT
#pragma once
// A device from a device file played a script of writes and the replies read after them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/instruments/instrument.h"

namespace device_steps {

// One write and, when a reply is expected, the read after it (nothing: no read, so a command that
// answers nothing does not count as a read with nothing to send).
struct Step {
    const char *write;
    std::optional<std::string> read;
};

inline void play(sim::Instrument &device, const std::vector<Step> &steps)
{
    for (const Step &step : steps) {
        if (step.write[0] != '\0')
            device.listen(std::string(step.write) + "\n");
        if (step.read) {
            EXPECT_EQ(device.talk().bytes, *step.read) << "after \"" << step.write << "\"";
        }
    }
}

}  // namespace device_steps
