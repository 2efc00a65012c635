// What every command shares on its command line: --help and --version, the
// one-line usage error, and the one reading of a time typed as an option.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace utilitylib {

// A UTC time read from an ISO 8601 text.
struct IsoTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int microsecond = 0;  // 0 to 999999
    std::string digits;   // the fraction's digits as typed, none when the text had no fraction

    // YYYY-MM-DDThh:mm:ss[.digits]Z: the fraction written as it was typed.
    std::string text() const;
    // Microseconds since 1970-01-01T00:00:00Z.
    std::int64_t unix_microseconds() const;
};

// Reads a UTC time: YYYY-MM-DD, then "T" or one blank and hh:mm, ":ss" and
// a fraction of 1 to 6 digits (".", or ","), then "Z", an offset +hh:mm,
// -hh:mm, +hhmm or +hh (taken away: the result is in UTC) or nothing (UTC).
// A date alone is its midnight. Day and month are checked against the
// calendar; second 60 is refused (the files' time stamps have no leap
// seconds). Refused: nothing, and `why` says what is wrong.
std::optional<IsoTime> parse_iso8601(std::string_view text, std::string* why = nullptr);

// The one-line refusal of a time option: OPTION: not an ISO 8601 time "TEXT": WHY.
std::string iso8601_refusal(std::string_view option, std::string_view text, std::string_view why);

// --help (the usage on standard output) and --version ("NAME VERSION") when
// one of them is among the arguments before "--": answered, and the process
// exits 0 (1 when standard output cannot be written). Otherwise returns.
void standard_options(int argc, char** argv, std::string_view name, std::string_view usage);

// A usage error: "NAME: WHAT (NAME --help lists the options)", one line on
// standard error, exit status 2.
[[noreturn]] void usage_error(std::string_view name, std::string_view what);

// From here Ctrl-C (SIGINT) ends the process with the one line "NAME:
// interrupted" on standard error and exit status 130 (what a shell reports),
// after removing the files handed to remove_on_interrupt.
void end_on_interrupt(std::string_view name);
// A file this process is writing: removed if Ctrl-C ends it (at most 8; a
// longer path is not kept). Returns whether it is kept.
bool remove_on_interrupt(std::string_view path);

}  // namespace utilitylib
