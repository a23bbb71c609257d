#pragma once
// Every GPIB_SIM_* setting, defined once: the driver reads the environment by this table, the
// launchers know the names from it, and the manual page and the settings document are written
// from it.
#include <string>
#include <vector>

#include "sim/common/result.h"
#include "sim/config/settings.h"

namespace sim {

struct Setting {
    std::string name;
    std::string meaning;    // one line, from a lower-case letter and without a full stop
    std::string byDefault;  // what the bench does without the setting, as its user sees it
    bool defaultIsValue;    // byDefault is a value of the setting, the same as leaving it out
    std::string values;     // what it takes, in the words a refusal uses
    std::string example;    // a value as a user would give it; empty for a setting that is no more
    // Takes text into settings, or fails with the whole refusal. getenv is the environment the
    // text came from, for a setting that depends on another.
    Result<> (*read)(const Setting &self, const char *text, Settings &settings, const Environment &getenv);
};

// In the order the driver reads them, which decides the refusal when several are wrong.
const std::vector<Setting> &settingTable();

// The table as an scdoc fragment for a manual page's settings section, and as a Markdown table.
std::string settingsAsScdoc();
std::string settingsAsMarkdown();

}  // namespace sim
