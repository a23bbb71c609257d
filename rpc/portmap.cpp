// SPDX-License-Identifier: MIT
#include "rpc/portmap.h"

namespace rpc::portmap {

// Writes a list of mappings as XDR and reads one back: a true goes before each row and a false
// ends the list, so an empty list is a lone false.
std::string dumpOf(const std::vector<Mapping> &mappings)
{
    XdrWriter w;
    for (const Mapping &mapping : mappings) {
        w.boolean(true);
        encodeInto(w, mapping);
    }
    w.boolean(false);
    return w.take();
}

sim::Result<std::vector<Mapping>> readDump(XdrReader &r, std::size_t longest)
{
    std::vector<Mapping> mappings;
    while (r.boolean()) {
        // Checked before decoding: exactly longest rows pass, if a false follows them.
        if (mappings.size() == longest)
            return sim::failure("a list of more than " + std::to_string(longest) + " mappings");
        sim::Result<Mapping> mapping = decodeFrom<Mapping>(r);
        if (!mapping.ok())
            return sim::failure(mapping.error);
        mappings.push_back(*mapping.value);
    }
    // A reader that failed also ends the loop, so this tells a cut from a real end.
    if (!r.ok())
        return sim::failure("a list of mappings cut short");
    return mappings;
}

}  // namespace rpc::portmap
