// Command-line helpers shared by the commands: --help, --version, usage
// errors, and the ISO 8601 reading of time options.
#include "utilitylib/command.hpp"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include <cstdio>
#include <cstdlib>

#include "utilitylib/version.hpp"

namespace utilitylib {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - static_cast<int>(era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = static_cast<int>(z - era * 146097);
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400) + (m <= 2);
}

int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// A reader of the text, a character at a time.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool end() const { return i >= s.size(); }
    char peek() const { return end() ? '\0' : s[i]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    // Exactly n digits.
    bool number(int n, int& v) {
        v = 0;
        for (int k = 0; k < n; ++k) {
            const char c = peek();
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
            ++i;
        }
        return true;
    }
};

bool refuse(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

bool read(std::string_view text, IsoTime& t, std::string* why) {
    Cursor c{text};
    const char* form = "the form is YYYY-MM-DD[Thh:mm[:ss[.ffffff]]][Z|+hh:mm]";
    if (!c.number(4, t.year) || !c.take('-') || !c.number(2, t.month) || !c.take('-') || !c.number(2, t.day))
        return refuse(why, form);
    if (t.month < 1 || t.month > 12) return refuse(why, "month " + std::to_string(t.month));
    if (t.day < 1 || t.day > days_in_month(t.year, t.month))
        return refuse(why, "day " + std::to_string(t.day) + " of month " + std::to_string(t.month));
    if (c.end()) return true;
    if (!c.take('T') && !c.take('t') && !c.take(' ')) return refuse(why, form);
    if (!c.number(2, t.hour) || !c.take(':') || !c.number(2, t.minute)) return refuse(why, form);
    if (c.take(':')) {
        if (!c.number(2, t.second)) return refuse(why, form);
        if (c.peek() == '.' || c.peek() == ',') {
            ++c.i;
            while (c.peek() >= '0' && c.peek() <= '9') t.digits += c.s[c.i++];
            if (t.digits.empty()) return refuse(why, form);
            if (t.digits.size() > 6) return refuse(why, "a fraction finer than the microsecond");
            t.microsecond = std::atoi((t.digits + std::string(6 - t.digits.size(), '0')).c_str());
        }
    }
    if (t.hour > 23) return refuse(why, "hour " + std::to_string(t.hour));
    if (t.minute > 59) return refuse(why, "minute " + std::to_string(t.minute));
    if (t.second > 59) return refuse(why, "second " + std::to_string(t.second));
    int offset = 0;  // minutes east of UTC
    if (c.take('Z') || c.take('z')) {
    } else if (c.peek() == '+' || c.peek() == '-') {
        const int sign = c.s[c.i++] == '-' ? -1 : 1;
        int oh = 0, om = 0;
        if (!c.number(2, oh)) return refuse(why, form);
        if (c.take(':')) {
            if (!c.number(2, om)) return refuse(why, form);
        } else if (!c.end() && !c.number(2, om)) {
            return refuse(why, form);
        }
        if (oh > 23 || om > 59) return refuse(why, "offset out of range");
        offset = sign * (oh * 60 + om);
    }
    if (!c.end()) return refuse(why, form);
    if (offset != 0) {
        const std::int64_t minutes =
            days_from_civil(t.year, t.month, t.day) * 1440 + t.hour * 60 + t.minute - offset;
        const std::int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
        const int of_day = static_cast<int>(minutes - days * 1440);
        civil_from_days(days, t.year, t.month, t.day);
        t.hour = of_day / 60;
        t.minute = of_day % 60;
        if (t.year < 0 || t.year > 9999) return refuse(why, "the year in UTC has not four digits");
    }
    return true;
}

}  // namespace

std::string IsoTime::text() const {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    return std::string(buf) + (digits.empty() ? "" : "." + digits) + "Z";
}

std::int64_t IsoTime::unix_microseconds() const {
    const std::int64_t s = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return s * 1000000 + microsecond;
}

std::optional<IsoTime> parse_iso8601(std::string_view text, std::string* why) {
    IsoTime t;
    if (!read(text, t, why)) return std::nullopt;
    return t;
}

std::string iso8601_refusal(std::string_view option, std::string_view text, std::string_view why) {
    return std::string(option) + ": not an ISO 8601 time \"" + std::string(text) + "\": " + std::string(why);
}

void standard_options(int argc, char** argv, std::string_view name, std::string_view usage) {
    for (int k = 1; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--") return;
        std::string text;
        if (a == "--help" || a == "-h") text = std::string(usage);
        else if (a == "--version") text = std::string(name) + " " + version + "\n";
        else continue;
        const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
        std::exit(ok ? 0 : 1);
    }
}

void usage_error(std::string_view name, std::string_view what) {
    std::fflush(stdout);
    const std::string line =
        std::string(name) + ": " + std::string(what) + " (" + std::string(name) + " --help lists the options)\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::exit(2);
}

namespace {

// What the handler uses is set up before it is installed and never freed:
// only async-signal-safe calls run in it.
char g_interrupt_line[256] = {0};
std::size_t g_interrupt_length = 0;
constexpr std::size_t max_removed = 8;
char g_removed[max_removed][4096] = {};
volatile std::sig_atomic_t g_removed_count = 0;

extern "C" void interrupted(int) {
    for (std::sig_atomic_t k = 0; k < g_removed_count; ++k) ::unlink(g_removed[k]);
    (void)!::write(STDERR_FILENO, g_interrupt_line, g_interrupt_length);
    ::_exit(130);
}

}  // namespace

void end_on_interrupt(std::string_view name) {
    const std::string line = std::string(name.substr(0, 200)) + ": interrupted\n";
    std::memcpy(g_interrupt_line, line.data(), line.size());
    g_interrupt_length = line.size();
    std::signal(SIGINT, interrupted);
}

bool remove_on_interrupt(std::string_view path) {
    if (g_removed_count >= static_cast<std::sig_atomic_t>(max_removed) || path.size() >= sizeof g_removed[0] ||
        path.find('\0') != std::string_view::npos)
        return false;
    char* slot = g_removed[g_removed_count];
    std::memcpy(slot, path.data(), path.size());
    slot[path.size()] = '\0';
    g_removed_count = g_removed_count + 1;   // the slot is whole before the handler may see it
    return true;
}

}  // namespace utilitylib
