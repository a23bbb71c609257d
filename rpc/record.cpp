// SPDX-License-Identifier: MIT
#include "rpc/record.h"

#include <algorithm>

#include "rpc/xdr.h"

namespace rpc {

using sim::failure;

// Puts messages into TCP records and takes them out again. recordOf cuts a message into fragments,
// each behind its header; add() undoes that for pieces of any size, keeping its place in the
// reader's fields between calls. Finished records queue in done_ until next() takes them, oldest
// first, so one add() may yield several.
std::string recordOf(std::string_view message, std::size_t fragment)
{
    fragment = std::clamp<std::size_t>(fragment, 1, 0x7fffffff);
    XdrWriter w;
    // The body runs at least once, so an empty message still gets a header, 0x80000000. Ten bytes
    // with fragment 4 get the headers 0x00000004, 0x00000004 and 0x80000002.
    do {
        const std::size_t n = std::min(fragment, message.size());
        const bool last = n == message.size();
        w.u32(static_cast<std::uint32_t>(n) | (last ? 0x80000000U : 0U));
        w.raw(message.substr(0, n));
        message.remove_prefix(n);
        if (last)
            break;
    } while (true);
    return w.take();
}

Result<> RecordReader::add(std::string_view bytes)
{
    if (broken_)
        return failure("a record longer than " + std::to_string(longest_) + " bytes");
    while (!bytes.empty()) {
        if (fragmentLeft_ == 0 && headerHave_ < 4) {
            header_[headerHave_++] = static_cast<unsigned char>(bytes.front());
            bytes.remove_prefix(1);
            if (headerHave_ < 4)
                continue;
            const std::uint32_t header = (std::uint32_t{header_[0]} << 24) | (std::uint32_t{header_[1]} << 16) |
                                         (std::uint32_t{header_[2]} << 8) | std::uint32_t{header_[3]};
            lastFragment_ = (header & 0x80000000U) != 0;
            fragmentLeft_ = header & 0x7fffffffU;
            // building_ never grows past longest_, as each fragment passes this test first, so the
            // subtraction cannot wrap. With longest_ 100 and 60 bytes held, a header saying 41 is
            // refused.
            if (fragmentLeft_ > longest_ - building_.size()) {
                broken_ = true;
                return failure("a record longer than " + std::to_string(longest_) + " bytes");
            }
        }
        const std::size_t n = std::min(fragmentLeft_, bytes.size());
        building_.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        fragmentLeft_ -= n;
        // An empty fragment comes here straight from its header, with nothing appended.
        if (fragmentLeft_ == 0) {
            headerHave_ = 0;
            if (lastFragment_) {
                XdrWriter length;
                // The length before it keeps an empty record apart from no record: done_ then
                // holds four zero bytes, and next() gives an empty string.
                length.u32(static_cast<std::uint32_t>(building_.size()));
                done_ += length.bytes();
                done_ += building_;
                building_.clear();
                lastFragment_ = false;
            }
        }
    }
    return {};
}

std::optional<std::string> RecordReader::next()
{
    if (done_.empty())
        return std::nullopt;
    XdrReader r(done_);
    const std::uint32_t length = r.u32();
    std::string record = done_.substr(4, length);
    done_.erase(0, 4 + length);
    return record;
}

}  // namespace rpc
