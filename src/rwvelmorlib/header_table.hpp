// The lines of the result-file header, one table for the writer and the
// reader (not installed): each row is a label line followed by its value
// line, with how the value is written, read back and echoed.
#pragma once

#include <array>
#include <cstddef>
#include <string>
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

// A source that keeps a copy of the last line read (header lines only), so
// that a value line written as asterisks is recognised after its read failed.
// Names and line numbers are those of the source it reads.
// The items of a value line read in free form: words between blanks or commas.
// A slash is an item of its own: the free-form read ends at it and leaves what
// follows unread, so that "2/junk" is three items, not one.
inline std::size_t count_items(std::string_view line) {
    std::size_t n = 0;
    bool in_item = false;
    for (char c : line) {
        const bool sep = c == ' ' || c == ',' || c == '\t' || c == '\r';
        if (c == '/') {
            ++n;
            in_item = false;
            continue;
        }
        if (!sep && !in_item) ++n;
        in_item = !sep;
    }
    return n;
}

class KeepLast : public textfields::LineSource {
public:
    explicit KeepLast(textfields::LineSource& in) : in_(in) {}
    bool next_line(std::string_view& line) override {
        if (!in_.next_line(line)) return false;
        last_.assign(line);
        return true;
    }
    std::string_view name() const override { return in_.name(); }
    long long line_number() const override { return in_.line_number(); }
    const std::string& last() const { return last_; }

private:
    textfields::LineSource& in_;
    std::string last_;
};

// Reads one value line of the header into h: ok, or the condition met.
using RowReader = textfields::IoStatus (*)(KeepLast& unit, ResuHeader& h);

struct HeaderRow {
    std::string_view label;
    std::string_view label_far;  // label when the spacecraft number is 5 or more (empty: the same)
    // nflags: how many selection flags the caller holds (written, and echoed
    // after a read); the record forms pass 7.
    void (*write)(textfields::TextWriter& unit, const ResuHeader& h, std::size_t nflags);
    RowReader read;
    // nullptr: the value is not echoed.
    void (*echo)(const EchoSink& echo, const ResuHeader& h, std::size_t nflags);
    // Values of the line (read in free form): the strict rules refuse a line
    // that holds more items (0: a text, or a form not counted).
    std::size_t items = 0;

    std::string_view label_for(const ResuHeader& h) const {
        return h.scnum >= 5 && !label_far.empty() ? label_far : label;
    }
};

// Index in header_rows of the panel count (the count the layout of every
// window depends on).
inline constexpr std::size_t panel_count_row = 16;

// The rows between the separator after the comments and "END OF FILE HEADER".
extern const std::array<HeaderRow, 22> header_rows;

}  // namespace rwvelmorlib::detail
