// SPDX-License-Identifier: MIT
// Any bytes as a peer's stream: cut into pieces the input chooses, made into records no longer than
// the most, each read as a call and its arguments as every message there is, and as a reply. No
// input may crash the decoding, read past what it was given, allocate more than it was sent, or
// decode a message that does not write back as the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rpc/message.h"
#include "rpc/portmap.h"
#include "rpc/record.h"
#include "rpc/vxi11.h"

namespace {

constexpr std::size_t kLongestRecord = 64 * 1024;

// A message read from bytes writes back as the bytes it took (XDR has one form for each value,
// but for booleans and padding, which a reader takes in any form).
template <typename Message>
void roundTrip(std::string_view bytes)
{
    rpc::XdrReader r(bytes);
    const sim::Result<Message> read = rpc::decodeFrom<Message>(r);
    if (!read.ok())
        return;
    const std::string written = rpc::encode(*read.value);
    if (written.size() != bytes.size() - r.rest().size())
        std::abort();
    const sim::Result<Message> again = rpc::decode<Message>(written);
    if (!again.ok() || rpc::encode(*again.value) != written)
        std::abort();
}

void everyMessage(std::string_view bytes)
{
    using namespace rpc::vxi11;
    roundTrip<CreateLinkParms>(bytes);
    roundTrip<CreateLinkResp>(bytes);
    roundTrip<DeviceWriteParms>(bytes);
    roundTrip<DeviceWriteResp>(bytes);
    roundTrip<DeviceReadParms>(bytes);
    roundTrip<DeviceReadResp>(bytes);
    roundTrip<DeviceGenericParms>(bytes);
    roundTrip<DeviceReadStbResp>(bytes);
    roundTrip<DeviceError>(bytes);
    roundTrip<DeviceLockParms>(bytes);
    roundTrip<DeviceLink>(bytes);
    roundTrip<DeviceEnableSrqParms>(bytes);
    roundTrip<DeviceDocmdParms>(bytes);
    roundTrip<DeviceDocmdResp>(bytes);
    roundTrip<DeviceRemoteFunc>(bytes);
    roundTrip<DeviceSrqParms>(bytes);
    roundTrip<rpc::portmap::Mapping>(bytes);
    rpc::XdrReader dump(bytes);
    (void)rpc::portmap::readDump(dump, 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    // The first byte says how the stream is cut as it arrives.
    const std::size_t piece = input.empty() ? 1 : std::size_t{data[0]} + 1;
    const std::string_view stream = input.empty() ? input : input.substr(1);
    rpc::RecordReader reader(kLongestRecord);
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        if (!reader.add(stream.substr(at, piece)).ok())
            break;
        while (const auto record = reader.next()) {
            if (record->size() > kLongestRecord)
                std::abort();
            rpc::XdrReader call(*record);
            if (rpc::readCall(call).ok())
                everyMessage(call.rest());
            rpc::XdrReader reply(*record);
            if (rpc::readReply(reply).ok())
                everyMessage(reply.rest());
        }
    }
    // The stream itself as a message, unframed.
    everyMessage(stream);
    return 0;
}
