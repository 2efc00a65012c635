// What the readers of the result file share (not installed): the line
// reading and its failures, the sinks of a window's panels (the caller's
// arrays of the program's positional form, the record form's vectors) and
// the readers of the file header (read_header.cpp) and of one window
// (read_window.cpp), which the program's forms and ResuReader
// (resu_reader.cpp) call.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"

namespace rwvelmorlib::reading {

using textfields::FixedText;
using textfields::IoStatus;
using textfields::Layout;
using textfields::LineSource;
using textfields::TextReader;

// Lines that are only looked at (labels, separators) are held in this width.
constexpr int line_width = 78;

// Time origin of the gap check, set by window 1.
struct SeriesOrigin {
    long long jul0 = 0;   // day count (from 2000) of the first window
    long long itms0 = 0;  // milliseconds of the day of the first window's start
    // A window of a level that kept no panel (files of earlier versions at
    // levels 5 to 7) is its header alone. Looking for its panels then reads
    // the separator and the start line of the next window: the next window
    // starts after them.
    bool next_head_read = false;
};
// The origin of the positional and record forms (one series at a time on a
// thread; readers on other threads keep theirs).
extern thread_local SeriesOrigin series_origin;

inline const Layout& layout_text() {
    static const Layout f = Layout::parse("(A)");
    return f;
}

// A read that failed with an I/O condition of the text reader: the program's
// forms end the run with the diagnostic of that condition, as any read does.
struct IoFailure : ResuError {
    IoFailure(IoStatus st_, const LineSource& src)
        : ResuError(st_ == IoStatus::end_of_file ? ResuCondition::cut_short : ResuCondition::bad_value,
                    st_ == IoStatus::end_of_file ? "the file ends early (cut short)"
                    : st_ == IoStatus::conversion_error ? "a value line does not hold the expected numbers"
                                                        : std::string(textfields::status_text(st_)),
                    std::string(src.name()), std::max<long long>(src.line_number(), 1)),
          st(st_) {}
    IoStatus st;
};

inline void check_io(IoStatus st, const LineSource& src) {
    if (st != IoStatus::ok) throw IoFailure(st, src);
}

[[noreturn]] inline void fail(ResuCondition c, std::string what, const LineSource& src, long long line) {
    throw ResuError(c, std::move(what), std::string(src.name()), line);
}

// Reads the next line whole into t.
inline void read_line(LineSource& unit, FixedText& t) { check_io(textfields::try_read(unit, layout_text(), t), unit); }

// Skips one line.
inline void skip_line(LineSource& unit) {
    std::string_view sv;
    if (!unit.next_line(sv)) throw IoFailure(IoStatus::end_of_file, unit);
}

[[noreturn]] void stop_rseq(std::string_view reason);

// What each header value held as asterisks is called in warnings.
std::vector<std::string> asterisk_warnings(const ResuHeader& h);

// Reads the file header into h; nflags: how many selection flags the echo shows.
// nbpan_line: where the line of the panel count goes (null: nowhere). strict:
// a value line of a fixed format with text after its values is refused.
void read_header(LineSource& unit, ResuHeader& h, const EchoSink& echo, std::size_t nflags,
                 long long* nbpan_line = nullptr, bool strict = false);

// Where the panels of a window go: the caller's arrays of the positional
// form, which bound what may be stored.
struct ArrayPanels {
    bool strict() const { return false; }   // the program's forms: the program's rules
    std::span<float> val;
    int npdim;
    std::span<FixedText> titles;
    std::span<int> ncurv, npts;
    std::span<float> dtres;
    std::span<int> istep;
    std::size_t stride = 0, maxpts = 0;
    int asked = 0;  // panels asked of the window

    void prepare(int nbpan, const LineSource& src) {
        // Never store past the caller's arrays.
        if (nbpan > npdim || (nbpan > 0 && (static_cast<std::size_t>(nbpan) > titles.size() ||
                                            static_cast<std::size_t>(nbpan) > ncurv.size() ||
                                            static_cast<std::size_t>(nbpan) > npts.size() ||
                                            static_cast<std::size_t>(nbpan) > dtres.size() ||
                                            static_cast<std::size_t>(nbpan) > istep.size())))
            fail(ResuCondition::too_many_panels, "TOO MANY PANELS", src, src.line_number());
        asked = nbpan;
        stride = npdim > 0 ? 3 * static_cast<std::size_t>(npdim) : 0;
        maxpts = stride > 0 ? val.size() / stride : 0;
    }
    int& step_of(std::size_t k) { return istep[k]; }
    FixedText& title_of(std::size_t k) { return titles[k]; }
    float& dt_of(std::size_t k) { return dtres[k]; }
    int& curves_of(std::size_t k) { return ncurv[k]; }
    int& points_of(std::size_t k) { return npts[k]; }
    void lines(std::size_t, long long, long long, long long, long long) {}
    void begin_points(std::size_t, int n, const LineSource& src) {
        if (n > 0 && static_cast<std::size_t>(n) > maxpts)
            fail(ResuCondition::too_many_points, "TOO MANY POINTS", src, src.line_number());
    }
    void read_points(LineSource& unit, std::size_t k, int n, std::size_t nc) {
        static const Layout f_data = Layout::parse("(3E14.5)");
        for (int i = 0; i < n; ++i) {
            float v[3] = {0.0f, 0.0f, 0.0f};
            check_io(textfields::try_read(unit, f_data, std::span<float>(v, nc)), unit);
            float* dst = val.data() + 3 * k + stride * static_cast<std::size_t>(i);
            for (std::size_t c = 0; c < nc; ++c) dst[c] = v[c];
        }
    }
    // The program's rules take the panel's closing line by position.
    void opened(std::size_t, std::string_view) {}
    void closed(LineSource& unit, std::size_t) { skip_line(unit); }
    // Panels past the ones the window holds: step 0, no points.
    void keep(int held) {
        for (int k = held; k < asked; ++k) istep[static_cast<std::size_t>(k)] = 0, npts[static_cast<std::size_t>(k)] = 0;
    }
};

// The closing line the writer gives a panel whose opening line is `opening`:
// "START OF WINDOW#nnnnnn/PANNEL#kk data" closes as "END OF WINDOW#nnnnnn/PANNEL#kk data".
std::string closing_of(std::string_view opening);

inline std::string_view trimmed_right(std::string_view v) { return v.substr(0, v.find_last_not_of(' ') + 1); }

// One 14-column field of a data line as the writer's E14.5 editor gives it:
// blanks, an optional minus, digits with one point, E, a sign and digits.
bool strict_field(std::string_view f, float& v);

[[noreturn]] void fail_data_line(std::string_view file, long long line);

// Where the panels of a window go in the record form: grown as read.
struct RecordPanels {
    bool strict() const { return rules && rules->strict; }
    std::vector<ResuPanel>& panels;
    const ReadRules* rules = nullptr;     // the tools' reader: checks before storing
    long long file_bytes = 0;             // size of the file (strict point-count bound)
    ResuDataLines* text = nullptr;        // strict rules: where the data lines go, undecoded

    void prepare(int nbpan, const LineSource&) {
        panels.resize(nbpan > 0 ? static_cast<std::size_t>(nbpan) : 0);
    }
    void keep(int held) { panels.resize(static_cast<std::size_t>(held)); }
    int& step_of(std::size_t k) { return panels[k].istep; }
    FixedText& title_of(std::size_t k) { return panels[k].title; }
    float& dt_of(std::size_t k) { return panels[k].dtres; }
    int& curves_of(std::size_t k) { return panels[k].ncurv; }
    int& points_of(std::size_t k) { return panels[k].npts; }
    void lines(std::size_t k, long long step, long long dt, long long curves, long long npts) {
        panels[k].step_line = step;
        panels[k].dt_line = dt;
        panels[k].curves_line = curves;
        panels[k].npts_line = npts;
    }
    void begin_points(std::size_t k, int n, const LineSource& src) {
        ResuPanel& p = panels[k];
        if (rules && rules->strict) {
            // Every data line of the writer takes 43 bytes.
            if (n > 0 && static_cast<long long>(n) > file_bytes / 43)
                fail(ResuCondition::bad_count,
                     "panel " + std::to_string(k + 1) + ": " + std::to_string(n) + " points, more than the file holds",
                     src, p.npts_line);
            if (p.ncurv < 0 || p.ncurv > 3)
                fail(ResuCondition::bad_count, "panel " + std::to_string(k + 1) + ": " + std::to_string(p.ncurv) +
                                                   " curves (0 to 3 expected)",
                     src, p.curves_line);
            // (NaN and steps not above 0 are refused with the panel's other checks.)
            if (n > 0 && std::isfinite(p.dtres) && p.dtres > 86400.0f)
                fail(ResuCondition::bad_resolution,
                     "panel " + std::to_string(k + 1) + ": a time resolution of more than a day per sample", src,
                     p.dt_line);
        }
        const std::size_t keep = n > 0 ? static_cast<std::size_t>(n) : 0;
        for (std::vector<float>* v : {&p.x, &p.y, &p.z}) {
            v->clear();
            // Without the bound of the strict rules, grown line by line: a
            // count the file does not hold costs no memory. With it, the
            // values come from decode_data_lines, which sizes them.
            if (!(rules && rules->strict)) v->reserve(std::min<std::size_t>(keep, 1u << 16));
        }
        if (rules && rules->strict) text->text.reserve(text->text.size() + keep * ResuDataLines::line_size);
    }
    void read_points(LineSource& unit, std::size_t k, int n, std::size_t nc) {
        ResuPanel& p = panels[k];
        if (!(rules && rules->strict)) {
            static const Layout f_data = Layout::parse("(3E14.5)");
            for (int i = 0; i < n; ++i) {
                float v[3] = {0.0f, 0.0f, 0.0f};
                check_io(textfields::try_read(unit, f_data, std::span<float>(v, nc)), unit);
                p.x.push_back(v[0]);
                p.y.push_back(v[1]);
                p.z.push_back(v[2]);
            }
            return;
        }
        // The writer's lines only: a line of another length is refused here,
        // the fields are decoded by decode_data_lines.
        ResuDataLines& d = *text;
        d.panels.push_back({k, nc, 0, unit.line_number() + 1, d.text.size()});
        std::size_t& count = d.panels.back().count;
        const std::size_t want = n > 0 ? static_cast<std::size_t>(n) : 0;
        while (count < want) {
            // Runs of the writer's lines at once; a line at the end of the
            // source's buffer or of another length one by one.
            count += unit.take_lines(ResuDataLines::line_size, want - count, d.text);
            if (count == want) break;
            std::string_view line;
            if (!unit.next_line(line)) throw IoFailure(IoStatus::end_of_file, unit);
            if (line.size() != ResuDataLines::line_size) fail_data_line(unit.name(), unit.line_number());
            d.text.append(line);
            ++count;
        }
    }
    // The strict rules check the panel's closing line against its opening one.
    // The first mismatch is kept and reported once the window's values are
    // checked, so that a wrong count is named before the label it displaces.
    std::string opening{};
    long long bad_close_line = 0;
    std::string bad_close{};
    void opened(std::size_t, std::string_view line) {
        if (rules && rules->strict) opening.assign(trimmed_right(line));
    }
    void closed(LineSource& unit, std::size_t k) {
        if (!(rules && rules->strict)) return skip_line(unit);
        std::string_view line;
        if (!unit.next_line(line)) throw IoFailure(IoStatus::end_of_file, unit);
        const std::string expected = closing_of(opening);
        if (bad_close_line == 0 && trimmed_right(line) != expected) {
            bad_close_line = unit.line_number();
            bad_close = "panel " + std::to_string(k + 1) + " does not close with \"" + expected +
                        "\" as the writer writes it";
        }
    }
};

// Windows missing before window iseq of a series whose window 1 started on
// day jul0 at itms0 milliseconds: from its start (day jul, t ms) over the
// window length wdur (ms); expected: its place in the series, tt: its start
// from day jul0 (ms).
int gap_of(long long jul0, long long itms0, int iseq, long long jul, long long t, float wdur, float& expected,
           long long& tt);

// Window header fields read by the core below.
struct WindowHead {
    int &njul, &iday, &imonth, &iyear, &ih, &im, &is, &ims, &imicro, &iano, &igap;
    long long* date_line = nullptr;   // where the line numbers go (the tools' reader)
    long long* time_line = nullptr;
};

// Reads one window into `head` and `panels`; false at the end of the file (read_window.cpp, for the
// two sinks above).
template <class Panels>
bool read_window(LineSource& unit, int iseq, int nbpan, WindowHead w, Panels& panels, const EchoSink& echo,
                 SeriesOrigin& origin);

// The program's forms: a bad file ends the run as every read of the program
// does (the diagnostic of the I/O condition, or the reader's stop text).
template <class F>
void as_the_program(TextReader& unit, F&& body) {
    try {
        body();
    } catch (const IoFailure& e) {
        textfields::fatal_io(e.st, unit);
    } catch (const ResuError& e) {
        switch (e.condition) {
        case ResuCondition::not_a_result_file:
            textfields::stop("RHEAVELMOR     *** ABORTED ! FILE IS NOT A VELMOR.RESU  ***");
        case ResuCondition::too_many_panels: stop_rseq("TOO MANY PANELS");
        case ResuCondition::too_many_points: stop_rseq("TOO MANY POINTS");
        default: textfields::fatal_at(e.what(), unit.name(), unit.line_number());
        }
    }
}

}  // namespace rwvelmorlib::reading
