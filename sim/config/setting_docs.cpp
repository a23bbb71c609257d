// SPDX-License-Identifier: MIT
// The settings table written out for people: the manual page's settings section (scdoc) and the
// settings document (Markdown).
#include <cctype>
#include <string>

#include "sim/config/setting_table.h"

namespace sim {
namespace {

// text with each of the characters in special behind a backslash.
std::string escaped(const std::string &text, const char *special)
{
    std::string out;
    for (const char c : text) {
        if (std::string(special).find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// NAME=VALUE as a shell user types it: quoted when the value has anything a shell might take apart.
std::string exampleOf(const Setting &setting)
{
    for (const char c : setting.example)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("+-./").find(c) == std::string::npos)
            return setting.name + "='" + setting.example + "'";
    return setting.name + "=" + setting.example;
}

std::string sentence(const std::string &text)
{
    std::string first = text;
    if (!first.empty())
        first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
    return first + ".";
}

}  // namespace

std::string settingsAsScdoc()
{
    const auto scdoc = [](const std::string &text) { return escaped(text, "\\*_"); };
    std::string out;
    for (const Setting &setting : settingTable()) {
        out += "*" + scdoc(setting.name) + "*\n";
        out += "\t" + scdoc(sentence(setting.meaning)) + "\n";
        out += "\tValues: " + scdoc(setting.values) + ".\n";
        out += "\tDefault: " + scdoc(setting.byDefault) + ".\n";
        if (!setting.example.empty())
            out += "\tExample: *" + scdoc(exampleOf(setting)) + "*.\n";
        out += "\n";
    }
    return out;
}

std::string settingsAsMarkdown()
{
    const auto text = [](const std::string &words) { return escaped(words, "\\*_|<>`"); };
    const auto code = [](const std::string &words) { return "`" + escaped(words, "|") + "`"; };
    std::string out = "| setting | what it does | values | default | example |\n|---|---|---|---|---|\n";
    for (const Setting &setting : settingTable()) {
        out += "| " + code(setting.name) + " | " + text(setting.meaning) + " | " + text(setting.values) + " | " +
               (setting.defaultIsValue ? code(setting.byDefault) : text(setting.byDefault)) + " | " +
               (setting.example.empty() ? std::string("—") : code(exampleOf(setting))) + " |\n";
    }
    return out;
}

}  // namespace sim
