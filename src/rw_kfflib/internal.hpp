// Helpers shared by the readers of this library (not installed).
#pragma once

#include <string_view>

#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"

namespace rw_kfflib::detail {

// Longest line the readers look at; longer lines are cut after this column.
inline constexpr int max_line = 255;

// Next line of the L1 file (cut, carriage return removed); the end of the
// file is the fatal end-of-file diagnostic naming the file.
std::string_view line_or_fatal(textfields::TextReader& unit);

// START-marker rule: the first 37 columns of the line, padded with blanks,
// equal the marker padded with blanks.
bool is_start_marker(std::string_view line, std::string_view marker);

// Reads one line with a fixed layout; any failure is fatal naming the file.
template <class... T>
void read_line(textfields::TextReader& unit, const textfields::Layout& f, T&&... v) {
    const std::string_view line = line_or_fatal(unit);
    const textfields::IoStatus st = textfields::try_read_text(line, f, std::forward<T>(v)...);
    if (st != textfields::IoStatus::ok) textfields::fatal_io(st, unit);
}

// Time of day in seconds of a decoded time stamp.
inline double time_of_day(int ih, int im, int is, double frac) {
    return static_cast<double>(ih) * 3600.0 + static_cast<double>(im) * 60.0 + static_cast<double>(is) + frac;
}

}  // namespace rw_kfflib::detail
