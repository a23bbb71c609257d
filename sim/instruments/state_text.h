// SPDX-License-Identifier: MIT
#pragma once
// A device's kept state as text, so that a bench can be switched off and on again as it was left (and
// handed from one process to another). One field a line, "name value", read back in the order it
// was written and under the same names: a text that strays from that, or a value out of its
// range, fails the whole reading, so a state nobody should trust is never half taken. Numbers are
// written without the locale and read back exactly; bytes go as their count and then themselves.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>

namespace sim {

class StateWriter {
public:
    void put(std::string_view name, long long value)
    {
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, value);
        line(name, std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
    }
    void put(std::string_view name, int value) { put(name, static_cast<long long>(value)); }
    void put(std::string_view name, std::size_t value) { put(name, static_cast<long long>(value)); }
    void put(std::string_view name, bool value) { put(name, value ? 1LL : 0LL); }
    void put(std::string_view name, double value)
    {
        char digits[40];
        const auto written = std::to_chars(digits, digits + sizeof digits, value);
        line(name, std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
    }
    // Any bytes, newlines and all.
    void bytes(std::string_view name, std::string_view value)
    {
        put(name, value.size());
        text_ += value;
        text_ += '\n';
    }
    const std::string &text() const { return text_; }

    // The same list of fields serves writing and reading (see StateReader::field): the writer
    // writes each value, whatever range the reader will hold it to.
    template <typename T, typename Low, typename High>
    bool field(std::string_view name, const T &value, Low /*low*/, High /*high*/)
    {
        put(name, value);
        return true;
    }
    bool field(std::string_view name, bool value)
    {
        put(name, value);
        return true;
    }
    // A condition the reader checks on what it read; what is written is taken as it is.
    static bool holds(bool /*fine*/) { return true; }

private:
    void line(std::string_view name, std::string_view value) { text_.append(name).append(" ").append(value) += '\n'; }
    std::string text_;
};

class StateReader {
public:
    explicit StateReader(std::string_view text) : rest_(text) {}

    // Each takes the next field, which must have this name and a value within [low, high].
    bool get(std::string_view name, long long &value, long long low, long long high)
    {
        const std::string_view text = field(name);
        long long read = 0;
        const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), read);
        if (!check(ok_ && ec == std::errc() && stop == text.data() + text.size() && read >= low && read <= high))
            return false;
        value = read;
        return true;
    }
    template <typename T>
    bool get(std::string_view name, T &value, long long low, long long high)
    {
        long long read = 0;
        if (!get(name, read, low, high))
            return false;
        value = static_cast<T>(read);
        return true;
    }
    bool get(std::string_view name, bool &value)
    {
        long long read = 0;
        if (!get(name, read, 0, 1))
            return false;
        value = read == 1;
        return true;
    }
    // A real number within [low, high]; infinities only where the range takes them, never NaN.
    bool get(std::string_view name, double &value, double low, double high)
    {
        const std::string_view text = field(name);
        double read = 0;
        const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), read);
        if (!check(ok_ && ec == std::errc() && stop == text.data() + text.size() && read >= low && read <= high))
            return false;
        value = read;
        return true;
    }
    bool bytes(std::string_view name, std::string &value, std::size_t most)
    {
        std::size_t size = 0;
        if (!get(name, size, 0, static_cast<long long>(std::min<std::size_t>(most, rest_.size()))))
            return false;
        if (!check(rest_.size() > size && rest_[size] == '\n'))
            return false;
        value.assign(rest_.substr(0, size));
        rest_.remove_prefix(size + 1);
        return true;
    }

    // The same as get, under the name a list of fields shared with StateWriter calls.
    template <typename T, typename Low, typename High>
    bool field(std::string_view name, T &value, Low low, High high)
    {
        return get(name, value, low, high);
    }
    bool field(std::string_view name, bool &value) { return get(name, value); }
    // A condition on what was read: false fails the reading.
    bool holds(bool fine) { return check(fine); }

    bool ok() const { return ok_; }
    // Read whole: every field taken, nothing after the last.
    bool done()
    {
        trailing_ = ok_ && !rest_.empty();
        return check(rest_.empty());
    }
    // Why a reading that stopped stopped, in words for the bench's log.
    std::string why() const
    {
        const std::string named = "\"" + std::string(last_) + "\"";
        if (trailing_)
            return "it goes on after its last field, " + named;
        if (!ok_)
            return "its field " + named + " is missing, damaged or out of its range";
        return "its field " + named + " does not fit this device";
    }

private:
    std::string_view field(std::string_view name)
    {
        if (ok_)
            last_ = name;
        const std::size_t end = rest_.find('\n');
        if (!ok_ || end == std::string_view::npos || rest_.compare(0, name.size(), name) != 0 || name.size() >= end ||
            rest_[name.size()] != ' ') {
            ok_ = false;
            return {};
        }
        const std::string_view value = rest_.substr(name.size() + 1, end - name.size() - 1);
        rest_.remove_prefix(end + 1);
        return value;
    }
    bool check(bool fine)
    {
        ok_ = ok_ && fine;
        return ok_;
    }

    std::string_view rest_;
    std::string_view last_;  // the field read last, or being read when the reading went wrong
    bool ok_ = true;
    bool trailing_ = false;
};

// A random engine's or distribution's state in its own text (the standard's), written and read
// in the classic locale whatever the program's is.
template <typename Random>
std::string randomState(const Random &random)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << random;
    return out.str();
}
template <typename Random>
bool restoreRandom(const std::string &text, Random &random)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    Random read = random;  // overwritten whole by what is read
    in >> read;
    if (in.fail() || !(in >> std::ws).eof())
        return false;
    random = read;
    return true;
}

}  // namespace sim
