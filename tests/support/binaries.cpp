// SPDX-License-Identifier: MIT
#include "support/binaries.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/process.h"

namespace testing_support {
namespace {

// Throws when the tool exits nonzero, so a failed dump cannot pass for an empty set of names. The
// message names argv.back(), so callers put the inspected file last.
std::string output(const std::vector<std::string> &argv)
{
    const Outcome outcome = run(argv, {}, "");
    if (outcome.exitCode != 0)
        throw std::runtime_error(argv[0] + " failed on " + argv.back() + ": " + outcome.err);
    return outcome.out;
}

}  // namespace

std::set<std::string> elfExports(const std::string &nm, const std::string &library)
{
    // "0000000000002a70 T ThreadIbsta"
    std::set<std::string> names;
    std::istringstream lines(output({nm, "-D", "--defined-only", library}));
    // Takes three words at a time, whatever the line breaks, so a line without an address would
    // shift all that follow; --defined-only keeps out undefined symbols, which have none.
    for (std::string address, kind, name; lines >> address >> kind >> name;)
        names.insert(name);
    return names;
}

std::set<std::string> peExports(const std::string &objdump, const std::string &dll)
{
    // "[Ordinal/Name Pointer] Table" then one "\t[   0] ibclr" line per name, up to a blank line.
    std::set<std::string> names;
    std::istringstream lines(output({objdump, "-p", dll}));
    bool inTable = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
            inTable = true;
        } else if (inTable && line.find(']') != std::string::npos) {
            // The 2 skips the bracket and the space after it: "\t[   0] ibclr" gives "ibclr".
            names.insert(line.substr(line.find(']') + 2));
        } else if (inTable) {
            // The first line without a bracket ends the table; reading on could take bracketed
            // text elsewhere in the dump for names.
            break;
        }
    }
    return names;
}

std::set<std::string> peImports(const std::string &objdump, const std::string &binary)
{
    std::set<std::string> dlls;
    std::istringstream lines(output({objdump, "-p", binary}));
    const std::string marker = "DLL Name: ";
    for (std::string line; std::getline(lines, line);)
        if (const auto at = line.find(marker); at != std::string::npos)
            dlls.insert(line.substr(at + marker.size()));
    return dlls;
}

}  // namespace testing_support
