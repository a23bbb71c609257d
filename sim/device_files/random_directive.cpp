// SPDX-License-Identifier: MIT
#include "sim/device_files/random_directive.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "sim/common/numbers.h"

namespace sim {
namespace {

// Finds a RANDOM(min, max, n) directive in a reply and turns the reply into a range, a count and
// the pattern for one value. The directive is cut out from between its braces and the remainder
// goes through parsePattern, so the field's format and the text around it follow the ordinary
// message rules. No number is drawn at this stage.
constexpr std::string_view kDirective = "RANDOM(";
constexpr double kHuge = std::numeric_limits<double>::max();

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool drawsNumbers(std::string_view reply) { return reply.find(kDirective) != std::string_view::npos; }

Result<RandomReply> parseRandomReply(std::string_view reply)
{
    const auto malformed = [](const std::string &why) { return failure(why); };
    const std::size_t at = reply.find(kDirective);
    if (at == std::string_view::npos)
        return malformed("no RANDOM(min, max, n) in the reply");
    // The zero test comes first because reply[at - 1] would otherwise index before the text. The
    // brace must touch the directive: a space between them is refused.
    if (at == 0 || reply[at - 1] != '{')
        return malformed("RANDOM(...) outside the braces of a field (write {RANDOM(min, max, n):format})");
    const std::size_t close = reply.find(')', at);
    if (close == std::string_view::npos)
        return malformed("RANDOM( without its ')'");
    std::vector<std::string_view> arguments;
    // Empty pieces are kept, so "RANDOM(1, 2,)" yields three arguments and fails on its count,
    // while "RANDOM()" yields one and fails on the number of arguments.
    for (std::string_view rest = reply.substr(at + kDirective.size(), close - at - kDirective.size());;) {
        const std::size_t comma = rest.find(',');
        arguments.push_back(trimmed(rest.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (arguments.size() != 3)
        return malformed("RANDOM takes three numbers, min, max and how many to draw, as in {RANDOM(0, 10.5, 5):.2f}");
    RandomReply random;
    const std::optional<double> min = realNumber(arguments[0], -kHuge, kHuge, true);
    const std::optional<double> max = realNumber(arguments[1], -kHuge, kHuge, true);
    const std::optional<std::size_t> count = wholeNumber<std::size_t>(arguments[2], 0, kMaxRandomCount);
    if (!min || !max)
        return malformed("RANDOM's min and max must be numbers, not '" +
                         std::string(min ? arguments[1] : arguments[0]) + "'");
    if (!count)
        return malformed("RANDOM's count '" + std::string(arguments[2]) + "' is not a whole number from 0 to " +
                         std::to_string(kMaxRandomCount));
    random.min = *min;
    random.max = *max;
    random.count = *count;
    // "V={RANDOM(0, 1, 2):.1f}" becomes "V={:.1f}", an automatic field with its spec.
    const std::string format = std::string(reply.substr(0, at)) + std::string(reply.substr(close + 1));
    if (drawsNumbers(format))
        return malformed("more than one RANDOM in one reply");
    auto pattern = parsePattern(format);
    if (!pattern.ok())
        return malformed("the reply's format: " + pattern.error);
    // Doubled braces get this far: "{{RANDOM(0, 1, 2)}}" has a brace before the directive, but
    // what remains is "{{}}", which is literal text.
    if (pattern.value->fields.empty())
        return malformed("the reply's format has no field for the numbers");
    // A float prints or fails alike whatever its value: a type it cannot print fails here, once.
    if (const auto printed = printPattern(*pattern.value, 0.0); !printed.ok())
        return malformed("the reply's format: " + printed.error);
    random.format = std::move(*pattern.value);
    return random;
}

}  // namespace sim
