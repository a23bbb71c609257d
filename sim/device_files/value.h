// SPDX-License-Identifier: MIT
#pragma once
// A property's value as device files know it: Python's int, float or str, the three types a
// property's specs may name.
#include <string>
#include <variant>

namespace sim {

enum class ValueType { integer, real, text };

using Value = std::variant<long long, double, std::string>;

inline ValueType typeOf(const Value &value) { return static_cast<ValueType>(value.index()); }

// The type as device files write it (specs: {type: float}).
inline const char *typeName(ValueType type)
{
    switch (type) {
    case ValueType::integer: return "int";
    case ValueType::real: return "float";
    case ValueType::text: return "str";
    }
    return "?";
}

// "an int", "a float", "a str", for messages.
inline std::string aValueOf(ValueType type)
{
    return std::string(type == ValueType::integer ? "an " : "a ") + typeName(type);
}

}  // namespace sim
