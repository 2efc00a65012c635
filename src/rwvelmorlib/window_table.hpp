// The lines of a window and of its panels in the result file, one table for
// the writer and the reader (not installed), as header_table.hpp is the
// header's: each row is a label line followed by its value line, with how the
// value is written and read back.
#pragma once

#include <array>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"

namespace rwvelmorlib::detail {

inline constexpr std::string_view window_start = "START OF WINDOW#";
inline constexpr std::string_view panel_tag = "/PANNEL#";
inline constexpr std::string_view data_label = "Curves data:";

// What the head lines of a window say. The writer fills the values; the
// reader points them at its destinations (the day count as the file has it,
// from 1950 when the day-count label says so).
struct WindowHeadValues {
    int *njul, *iday, *imonth, *iyear, *ih, *im, *is, *ims, *imicro, *iano;
    std::string_view datim;   // written after the time: the record's time stamp (not read back)
    // Where the reader puts the line numbers of the date and of the time (null: nowhere).
    long long* date_line = nullptr;
    long long* time_line = nullptr;
};

// What the head lines of a panel say, the line numbers of its values for the reader.
struct PanelHeadValues {
    int* istep;
    textfields::FixedText* title;   // the reader's destination
    std::string_view title_text;    // the writer's title, written without its trailing blanks
    float* dt;
    int *ncurv, *npts;
    long long* step_line = nullptr;
    long long* dt_line = nullptr;
    long long* curves_line = nullptr;
    long long* npts_line = nullptr;
};

template <class Values>
struct LineRow {
    std::string_view label;
    void (*write)(textfields::TextWriter& unit, const Values& v);
    // Reads the value line: ok, or the condition met.
    textfields::IoStatus (*read)(textfields::LineSource& unit, const Values& v);
    // The label the writer gives these values (null: label).
    std::string_view (*label_of)(const Values& v) = nullptr;
    // Values of the line (read in free form): the strict rules refuse a line
    // that holds more items (0: a text, or text follows the values).
    std::size_t items = 0;

    std::string_view label_for(const Values& v) const { return label_of ? label_of(v) : label; }
};

// After "START OF WINDOW#": the date (its label names the day count's origin:
// day_count_label_2000 or _1950, header_table.hpp), the time, the anomaly code.
extern const std::array<LineRow<WindowHeadValues>, 3> window_rows;
inline constexpr std::size_t day_count_row = 0;
// After "START OF WINDOW#nnnnnn/PANNEL#kk data": step, title, resolution,
// curves, points; then the data_label line and the data lines.
extern const std::array<LineRow<PanelHeadValues>, 5> panel_rows;

// Lines of a window's head: the separator, its start line, the rows.
inline constexpr int window_head_lines =
    2 + 2 * static_cast<int>(std::tuple_size_v<std::remove_cvref_t<decltype(window_rows)>>);

}  // namespace rwvelmorlib::detail
