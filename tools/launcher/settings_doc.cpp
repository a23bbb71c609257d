// SPDX-License-Identifier: MIT
// picoamp-settings-doc scdoc|markdown FILE: writes the bench's settings table to FILE, as the
// settings section of picoamp-bench(1) or as the settings document's table. Run by the build.
#include <cstdio>
#include <fstream>
#include <string>

#include "sim/config/setting_table.h"

int main(int argc, char **argv)
{
    const std::string form = argc == 3 ? argv[1] : "";
    if (form != "scdoc" && form != "markdown") {
        (void)std::fputs("usage: picoamp-settings-doc scdoc|markdown FILE\n", stderr);
        return 2;
    }
    std::ofstream file(argv[2], std::ios::binary);
    file << (form == "scdoc" ? sim::settingsAsScdoc() : sim::settingsAsMarkdown());
    file.close();
    if (!file) {
        (void)std::fprintf(stderr, "picoamp-settings-doc: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
