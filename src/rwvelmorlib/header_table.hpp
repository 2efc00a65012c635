// The lines of the result-file header, one table for the writer and the
// reader (not installed): each row is a label line followed by its value
// line, with how the value is written, read back and echoed.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "utilitylib/strings.hpp"

namespace rwvelmorlib::detail {

inline constexpr std::string_view header_start = "START OF FILE HEADER";
inline constexpr std::string_view header_end = "END OF FILE HEADER";
inline constexpr std::string_view comments_end = "END COMMENTS";
inline constexpr std::string_view separator =
    "------------------------------------------------------------------------";

// Text without its trailing blanks.
inline std::string_view trimmed(std::string_view t) {
    return t.substr(0, static_cast<std::size_t>(utilitylib::strlen(t)));
}

// The window header labels the day count by its origin.
inline constexpr std::string_view day_count_label_2000 = "Starting date (nJul00,iday,imonth,iyear):";
inline constexpr std::string_view day_count_label_1950 = "Starting date (nJul50,iday,imonth,iyear):";
inline constexpr std::string_view day_count_tag_1950 = "nJul50";

// The comment block that opens the file header: for human readers only; the
// reader skips everything up to "END COMMENTS".
extern const std::array<std::string_view, 18> comment_block;

struct HeaderRow {
    std::string_view label;
    std::string_view label_far;  // label when the spacecraft number is 5 or more (empty: the same)
    // nflags: how many selection flags the caller holds (written, and echoed
    // after a read); the record forms pass 7.
    void (*write)(textfields::TextWriter& unit, const ResuHeader& h, std::size_t nflags);
    void (*read)(textfields::TextReader& unit, ResuHeader& h);
    // nullptr: the value is not echoed.
    void (*echo)(const EchoSink& echo, const ResuHeader& h, std::size_t nflags);

    std::string_view label_for(const ResuHeader& h) const {
        return h.scnum >= 5 && !label_far.empty() ? label_far : label;
    }
};

// The rows between the separator after the comments and "END OF FILE HEADER".
extern const std::array<HeaderRow, 22> header_rows;

}  // namespace rwvelmorlib::detail
