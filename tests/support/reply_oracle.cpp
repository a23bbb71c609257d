// SPDX-License-Identifier: MIT
#include "support/reply_oracle.h"

#include <regex>

namespace testing_support {
namespace {

std::string upToNul(const std::string &bytes) { return bytes.substr(0, bytes.find('\0')); }

std::string refused(const std::string &message, int sta)
{
    // Any status but 0x2100 is printed as 0x100, the only other one expectedFromRead passes.
    return "Error : " + message + "\nibsta = " + (sta == 0x2100 ? "0x2100" : "0x100") +
           " iberr = 0\nCleanup: Taking device offline\n";
}

bool isReading(const std::string &value)
{
    // Matches 11 or 12 characters: +1.2345E-09 has 11, and a fifth decimal makes 12.
    static const std::regex reading("[+-][0-9]\\.[0-9]{4,5}E[+-][0-9]{2}");
    return std::regex_match(value, reading);
}

// A reading of current: the status letters N, O, Z, C and L, and the function DCA.
bool isCurrentLead(const std::string &lead)
{
    static const std::regex current("[NOZCL]DCA");
    return std::regex_match(lead, current);
}

}  // namespace

ExpectedEnding expectedFromRead(const std::string &reply, std::optional<int> reportedCount)
{
    if (reply.empty())
        return {"Error : Unable to read data from device\nibsta = 0xc100 iberr = 6\nCleanup: Taking device offline\n",
                1};
    const std::size_t delivered = reply.size() < 100 ? reply.size() : 100;
    // Exactly 100 bytes still give 0x2100; with 101, 100 are delivered and the status is 0x100.
    const int sta = reply.size() <= 100 ? 0x2100 : 0x100;
    const long count = reportedCount.value_or(static_cast<int>(delivered));

    std::string buffer = reply.substr(0, delivered);
    // One byte more than the longest read, so that a count of 100 still has a place for its NUL.
    buffer.resize(101, '\0');
    if (count >= 0 && count <= 100)
        buffer[static_cast<std::size_t>(count)] = '\0';
    const std::string shown = "Returned string:  " + upToNul(buffer) + "\n";

    // Tested before the short-reply case, which would otherwise let a negative count end well.
    if (count < 0)
        return {shown + refused("Reply is not a reading", sta), 1};
    // The largest count let through is 18, since 19 - 6 = 13; counts over 100 are refused here
    // too.
    if (count - 6 > 12)
        return {shown + refused("Reply too long for a reading", sta), 1};
    if (count <= 6)
        return {shown + "Ichar je \n", 0};
    // Four lead bytes and two trailing ones surround the value: a count of 18 takes bytes 4 to 15.
    // A count reported beyond the delivered bytes brings NULs into the value, which isReading
    // refuses.
    const std::string value = buffer.substr(4, static_cast<std::size_t>(count - 6));
    if (!isCurrentLead(buffer.substr(0, 4)) || !isReading(value))
        return {shown + refused("Reply is not a reading", sta), 1};
    return {shown + "Ichar je " + value + "\n", 0};
}

}  // namespace testing_support
