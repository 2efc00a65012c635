// A result file that cannot be read: the error the readers return instead of
// ending the process. The program's own positional readers turn it back into
// their stop or fatal diagnostic; the tools report it with the file and line.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace rwvelmorlib {

// What is wrong with the file.
enum class ResuCondition {
    not_a_result_file,   // the first line is not "START OF FILE HEADER"
    cut_short,           // the file ends inside the header or a window
    bad_value,           // a value line does not hold the numbers expected
    bad_data_line,       // strict reading: a data line the writer cannot have written
    bad_label,           // strict reading: a label line the writer cannot have written
    bad_count,           // panels, points or curves out of what the file can hold
    bad_date,            // a window start that is not a date or a time of day
    bad_step,            // a processing step without a variable, or twice in a window
    bad_resolution,      // a time resolution that is not a positive, sane number
    panels_differ,       // panels of one window with other points or resolutions
    too_many_panels,     // more panels than the caller's arrays hold (positional form)
    too_many_points,     // more points than the caller's arrays hold (positional form)
    no_end_line,         // the file ends after a window without "END OF FILE"
    cannot_open,         // the file cannot be opened (line 0)
};

// Short name of a condition ("cut_short", ...), for messages of the faces and tests.
std::string_view condition_name(ResuCondition c);

struct ResuError : std::runtime_error {
    // what(): the condition in words, without file and line.
    ResuError(ResuCondition c, std::string what, std::string file_, long long line_)
        : std::runtime_error(std::move(what)), condition(c), file(std::move(file_)), line(line_) {}
    ResuCondition condition;
    std::string file;   // as the reader was opened on it
    long long line;     // 1-based line of the file; 0 when no line applies
    // "<file>:<line>: <what>" (no ":<line>" when line is 0).
    std::string where_what() const {
        std::string s = file;
        if (line > 0) s.append(":").append(std::to_string(line));
        s.append(": ").append(what());
        return s;
    }
};

}  // namespace rwvelmorlib
