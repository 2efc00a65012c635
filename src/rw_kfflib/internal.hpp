// Helpers shared by the readers of this library (not installed).
#pragma once

#include <string_view>

#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"

namespace rw_kfflib::detail {

// Longest line the readers look at; longer lines are cut after this column.
inline constexpr int max_line = 255;

// The positional lines after "START MANDATORY_PARAMETERS" (the table of
// rkff_header, which checks these against it) and, from 1, those of the
// values the scan takes.
inline constexpr int mandatory_lines = 38;
inline constexpr int line_mission = 7, line_satnum = 9, line_expename = 10, line_dataformat = 33;
inline constexpr int line_sampling = 22;   // SAMPLING_FREQUENCY
inline constexpr std::string_view mark_mandatory = "START MANDATORY_PARAMETERS";
inline constexpr std::string_view mark_constant = "START CONSTANT_DATA";
inline constexpr std::string_view mark_indexed = "START INDEXED_DATA";
// Characters of a record's time stamp taken by a text field without a width.
inline constexpr int stamp_len = 29;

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
