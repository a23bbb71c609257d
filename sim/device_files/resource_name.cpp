// SPDX-License-Identifier: MIT
#include "sim/device_files/resource_name.h"

#include <algorithm>
#include <vector>

#include "sim/common/numbers.h"

namespace sim {
namespace {

// Sorts a resource name into three outcomes: a GPIB address, a reason why it names no device on
// the bus, or a failure for a malformed instrument name. parseResourceName works on an upper-cased
// copy split at "::", while its messages quote the text as given. Upper-casing touches ASCII
// letters only, whatever the locale.
std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return out;
}

}  // namespace

Result<ResourceName> parseResourceName(std::string_view text)
{
    // Resource names are case-insensitive.
    const std::string name = upper(text);
    // These are views into name, which must stay alive and unchanged while they are used.
    std::vector<std::string_view> parts;
    for (std::string_view rest = name;;) {
        const std::size_t at = rest.find("::");
        parts.push_back(rest.substr(0, at));
        if (at == std::string_view::npos)
            break;
        rest.remove_prefix(at + 2);
    }
    const std::string_view interface = parts[0];
    // GPIB-VXI shares the first four letters, so it needs its own test.
    if (interface.substr(0, 4) != "GPIB" || interface.substr(0, 8) == "GPIB-VXI")
        return ResourceName{std::nullopt, "not a GPIB resource"};
    const std::string_view kind = parts.back();
    if (parts.size() == 2 && (kind == "INTFC" || kind == "SERVANT"))
        return ResourceName{std::nullopt, "a board's own resource, not a device"};
    const std::string quotedName = "'" + std::string(text) + "'";
    // From here on there are three or four parts, so parts[1] exists, and parts[2] is a secondary
    // address only when there are four.
    if (kind != "INSTR" || parts.size() < 3 || parts.size() > 4)
        return failure(quotedName + " is not a GPIB instrument (GPIB0::<pad>::INSTR or GPIB0::<pad>::<sad>::INSTR)");
    GpibAddress address;
    // A bare "GPIB" keeps the default board 0.
    if (interface.size() > 4) {
        const auto board = wholeNumber<int>(interface.substr(4), 0, 15);
        if (!board)
            return failure(quotedName + ": the board number must be 0 to 15");
        address.board = *board;
    }
    // The range lets 0 through so that it gets its own message below.
    const auto pad = wholeNumber<int>(parts[1], 0, 30);
    if (!pad)
        return failure(quotedName + ": the primary address must be 1 to 30");
    if (*pad == 0)
        return failure(quotedName + ": address 0 is the board's own");
    address.pad = *pad;
    if (parts.size() == 4) {
        const auto sad = wholeNumber<int>(parts[2], 0, 30);
        if (!sad)
            return failure(quotedName + ": the secondary address must be 0 to 30");
        // Secondary address 5 becomes 0x65, and 0 becomes 0x60, which stays distinct from the 0
        // that means none.
        address.sad = 0x60 + *sad;
    }
    return ResourceName{address, {}};
}

}  // namespace sim
