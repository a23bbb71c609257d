// SPDX-License-Identifier: MIT
#include "rpc/message.h"

namespace rpc {
namespace {

using sim::failure;

// Builds and parses the headers of RPC calls and replies as XDR words, in memory only; sending and
// record framing are left to the callers. Writers and readers mirror each other field by field, so
// a change of order in one must be made in the other.
constexpr std::uint32_t kCall = 0;
constexpr std::uint32_t kReply = 1;
constexpr std::uint32_t kMessageAccepted = 0;
constexpr std::uint32_t kMessageDenied = 1;
constexpr std::uint32_t kRpcMismatch = 0;
constexpr std::uint32_t kAuthNone = 0;

// Flavor 0 and an empty body: two words, 8 bytes.
void authNone(XdrWriter &w)
{
    w.u32(kAuthNone);
    w.opaque({});
}

// A credential or verifier, of any flavor, read past.
void skipAuth(XdrReader &r)
{
    (void)r.u32();
    (void)r.opaque(kLongestAuth);
}

}  // namespace

// Six words and two 8-byte auth fields put the arguments at byte 40.
std::string callOf(const CallHeader &call, std::string_view arguments)
{
    XdrWriter w;
    w.u32(call.xid);
    w.u32(kCall);
    w.u32(call.rpcVersion);
    w.u32(call.program);
    w.u32(call.version);
    w.u32(call.procedure);
    authNone(w);  // credential
    authNone(w);  // verifier
    w.raw(arguments);
    return w.take();
}

// An rpcVersion other than 2 is not refused here but handed back to the caller.
Result<CallHeader> readCall(XdrReader &r)
{
    CallHeader call;
    call.xid = r.u32();
    if (r.u32() != kCall || !r.ok())
        return failure("not a call");
    call.rpcVersion = r.u32();
    call.program = r.u32();
    call.version = r.u32();
    call.procedure = r.u32();
    skipAuth(r);
    skipAuth(r);
    if (!r.ok())
        return failure("a call's header cut short");
    return call;
}

std::string replyOf(std::uint32_t xid, Accepted how, std::string_view results)
{
    XdrWriter w;
    w.u32(xid);
    w.u32(kReply);
    w.u32(kMessageAccepted);
    authNone(w);
    w.u32(static_cast<std::uint32_t>(how));
    w.raw(results);
    return w.take();
}

std::string rpcMismatchOf(std::uint32_t xid)
{
    XdrWriter w;
    w.u32(xid);
    w.u32(kReply);
    w.u32(kMessageDenied);
    w.u32(kRpcMismatch);
    // The lowest and highest version supported, both 2; a denied reply carries no verifier.
    w.u32(kRpcVersion);
    w.u32(kRpcVersion);
    return w.take();
}

// A denied reply's reason stays unread and how keeps its default, success, so accepted must be
// looked at first.
Result<ReplyHeader> readReply(XdrReader &r)
{
    ReplyHeader reply;
    reply.xid = r.u32();
    if (r.u32() != kReply || !r.ok())
        return failure("not a reply");
    const std::uint32_t status = r.u32();
    if (status == kMessageAccepted) {
        reply.accepted = true;
        skipAuth(r);
        const std::uint32_t how = r.u32();
        // Checked before the cast, so how holds only listed values: 5 passes, 6 fails.
        if (how > static_cast<std::uint32_t>(Accepted::systemError))
            return failure("a reply accepted in no way there is (" + std::to_string(how) + ")");
        reply.how = static_cast<Accepted>(how);
    } else if (status != kMessageDenied) {
        return failure("a reply neither accepted nor denied");
    }
    if (!r.ok())
        return failure("a reply's header cut short");
    return reply;
}

}  // namespace rpc
