#include "support/reply_oracle.h"

namespace testing_support {
namespace {

std::string upToNul(const std::string &bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace

ExpectedEnding expectedFromRead(const std::string &reply)
{
    if (reply.empty())
        return {"Error : Unable to read data from device\nibsta = 0xc100 iberr = 6\nCleanup: Taking device offline\n", 1};
    const std::string got = reply.substr(0, 100);
    const bool end = reply.size() <= 100;
    const std::string shown = "Returned string:  " + upToNul(got) + "\n";
    const long valueLength = static_cast<long>(got.size()) - 6;
    if (valueLength > 11)
        return {shown + "Error : Reply too long for a reading\nibsta = " + (end ? "0x2100" : "0x100") +
                    " iberr = 0\nCleanup: Taking device offline\n",
                1};
    const std::string value = valueLength > 0 ? got.substr(4, static_cast<std::size_t>(valueLength)) : "";
    return {shown + "Ichar je " + upToNul(value) + "\n", 0};
}

}  // namespace testing_support
