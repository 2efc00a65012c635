// Reader of the result file velmor.resu.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <sys/stat.h>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "header_table.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"
#include "textfields/realfield.hpp"

namespace rwvelmorlib {

using textfields::FixedText;
using textfields::IoStatus;
using textfields::Layout;
using textfields::LineSource;
using textfields::TextReader;
using textfields::TextWriter;

namespace {

// Lines that are only looked at (labels, separators) are held in this width.
constexpr int line_width = 78;

// Texts kept between calls of rheavelmor.
struct HeaderTexts {
    FixedText tstart{line_width};  // first line of the file
    FixedText cbid{line_width};    // last label or comment line read
    FixedText ttrait{line_width};  // separator line
    FixedText tend{line_width};    // line that closes the file header
};
// One set per thread: readers on other threads (runs side by side) keep theirs.
thread_local HeaderTexts header_texts;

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
thread_local SeriesOrigin series_origin;

const Layout& layout_text() {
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

void check_io(IoStatus st, const LineSource& src) {
    if (st != IoStatus::ok) throw IoFailure(st, src);
}

[[noreturn]] void fail(ResuCondition c, std::string what, const LineSource& src, long long line) {
    throw ResuError(c, std::move(what), std::string(src.name()), line);
}

// Reads the next line whole into t.
void read_line(LineSource& unit, FixedText& t) { check_io(textfields::try_read(unit, layout_text(), t), unit); }

// Skips one line.
void skip_line(LineSource& unit) {
    std::string_view sv;
    if (!unit.next_line(sv)) throw IoFailure(IoStatus::end_of_file, unit);
}

template <class... T>
void read_values(LineSource& unit, T&&... v) {
    check_io(textfields::try_read_free(unit, std::forward<T>(v)...), unit);
}

[[noreturn]] void stop_rseq(std::string_view reason) {
    // Name in 15 columns, reason in 27: 59 characters in all.
    std::string text = "RSEQVELMOR     *** ABORTED ! ";
    text += reason;
    text.resize(29 + 27, ' ');
    text += "***";
    textfields::stop(text);
}

// What each header value held as asterisks is called in a warning.
struct AsteriskField {
    unsigned field;
    std::string_view what;
};
constexpr AsteriskField asterisk_fields[] = {
    {ResuHeader::field_ikds, "data set number"},       {ResuHeader::field_scnum, "spacecraft number"},
    {ResuHeader::field_start, "asked start date or time"}, {ResuHeader::field_dur, "asked duration"},
    {ResuHeader::field_nbp, "number of points for the windows"},
    {ResuHeader::field_nlis, "number of points for the detrend"},
    {ResuHeader::field_iselpa, "panels asked"},         {ResuHeader::field_nbseq, "number of windows"},
};

std::vector<std::string> asterisk_warnings(const ResuHeader& h) {
    std::vector<std::string> out;
    for (const AsteriskField& f : asterisk_fields)
        if (h.asterisks & f.field)
            out.push_back("the header's " + std::string(f.what) +
                          " is written as asterisks (too wide for its field): not representable");
    return out;
}

// Reads the file header into h; nflags: how many selection flags the echo shows.
// nbpan_line: where the line of the panel count goes (null: nowhere).
void read_header(LineSource& unit, ResuHeader& h, const EchoSink& echo, std::size_t nflags,
                 long long* nbpan_line = nullptr) {
    HeaderTexts& t = header_texts;

    h.pathn1.blank();
    h.pathcal.blank();
    h.asterisks = 0;

    read_line(unit, t.tstart);
    if (!(t.tstart == detail::header_start)) {
        echo.free("***/ FIRST LINE OF FILE:");
        echo.free(t.tstart);
        echo.free(" *** rheavelmor");
        echo.free(" File is not a velmor.resu file");
        fail(ResuCondition::not_a_result_file, "not a result file (the first line is not \"START OF FILE HEADER\")",
             unit, std::max<long long>(unit.line_number(), 1));
    }
    do {
        read_line(unit, t.cbid);
    } while (!(t.cbid == detail::comments_end));
    read_line(unit, t.ttrait);

    // The labels are not checked: each row is a label line, then its value.
    detail::KeepLast values(unit);
    for (const detail::HeaderRow& row : detail::header_rows) {
        read_line(unit, t.cbid);
        check_io(row.read(values, h), unit);
        if (nbpan_line && &row.label == &detail::header_rows[detail::panel_count_row].label)
            *nbpan_line = unit.line_number();
    }
    read_line(unit, t.tend);

    echo.free(t.ttrait);
    echo.free(t.tstart);
    for (const detail::HeaderRow& row : detail::header_rows)
        if (row.echo) row.echo(echo, h, nflags);
    echo.free(t.tend);
    echo.free(t.ttrait);
    for (const std::string& w : asterisk_warnings(h)) echo.free(" *** rheavelmor: " + w);
}

// Where the panels of a window go: the caller's arrays of the positional
// form, which bound what may be stored.
struct ArrayPanels {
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
std::string closing_of(std::string_view opening) {
    constexpr std::string_view start = "START OF WINDOW#";
    std::string s = "END OF WINDOW#";
    s.append(opening.substr(std::min(start.size(), opening.size())));
    return s;
}

std::string_view trimmed_right(std::string_view v) { return v.substr(0, v.find_last_not_of(' ') + 1); }

// One 14-column field of a data line as the writer's E14.5 editor gives it:
// blanks, an optional minus, digits with one point, E, a sign and digits.
bool strict_field(std::string_view f, float& v) {
    std::size_t i = 0;
    while (i < f.size() && f[i] == ' ') ++i;
    const std::size_t start = i;
    if (i < f.size() && f[i] == '-') ++i;
    std::size_t digits = 0, points = 0;
    for (; i < f.size() && (std::isdigit(static_cast<unsigned char>(f[i])) || f[i] == '.'); ++i)
        (f[i] == '.' ? points : digits) += 1;
    if (digits == 0 || points != 1 || i >= f.size() || f[i] != 'E') return false;
    ++i;
    if (i >= f.size() || (f[i] != '+' && f[i] != '-')) return false;
    ++i;
    std::size_t exp_digits = 0;
    for (; i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])); ++i) ++exp_digits;
    if (exp_digits == 0 || i != f.size()) return false;
    return textfields::read_real_field(f.substr(start), 5, v) && std::isfinite(v);
}

[[noreturn]] void fail_data_line(std::string_view file, long long line) {
    throw ResuError(ResuCondition::bad_data_line,
                    "a data line does not hold the expected numbers (three finite numbers of 14 columns, as the "
                    "writer writes them)",
                    std::string(file), line);
}

// Where the panels of a window go in the record form: grown as read.
struct RecordPanels {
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
           long long& tt) {
    // 64-bit day arithmetic: a series longer than 24.8 days stays ordered.
    tt = (jul - jul0) * 86400000LL + t;
    if (wdur > 0.0f) {
        expected = static_cast<float>(tt - itms0) / wdur + 1.0f;
        const float g = std::trunc(expected - static_cast<float>(iseq));
        return std::isfinite(g) ? static_cast<int>(std::clamp(g, -2147483520.0f, 2147483520.0f)) : 0;
    }
    // Without a window length there is no expected place: no gap.
    expected = static_cast<float>(iseq);
    return 0;
}

// Window header fields read by the core below.
struct WindowHead {
    int &njul, &iday, &imonth, &iyear, &ih, &im, &is, &ims, &imicro, &iano, &igap;
    long long* date_line = nullptr;   // where the line numbers go (the tools' reader)
    long long* time_line = nullptr;
};

// Reads one window into `head` and `panels`; false at the end of the file.
template <class Panels>
bool read_window(LineSource& unit, int iseq, int nbpan, WindowHead w, Panels& panels, const EchoSink& echo,
                 SeriesOrigin& origin) {
    static const Layout f_ahead = Layout::parse(
        "(1X,'*** rseqvelmor: trou  de donnees juste avant',2X,I2.2,':',I2.2,':',I2.2,'.',I3.3,' ms=',1X,I9)");
    static const Layout f_back = Layout::parse(
        "(1X,'*** rseqvelmor: sequence ',2X,I5,' temp : ',2X,I2.2,':',I2.2,':',I2.2,'.',I3.3,' ms=',1X,I9)");

    // The separator and the "START OF WINDOW#" line; the end of the file here
    // is the normal end (the "END OF FILE" line goes as the separator).
    std::string_view sv;
    if (origin.next_head_read) {
        origin.next_head_read = false;
    } else {
        if (!unit.next_line(sv)) return false;
        if (!unit.next_line(sv)) return false;
    }

    // The day-count label tells whether the count is from 2000 or from 1950.
    FixedText w3(line_width);
    read_line(unit, w3);
    const bool from1950 = w3.view().find(detail::day_count_tag_1950) != std::string_view::npos;
    read_values(unit, w.njul, w.iday, w.imonth, w.iyear);
    if (w.date_line) *w.date_line = unit.line_number();
    skip_line(unit);
    read_values(unit, w.ih, w.im, w.is, w.ims, w.imicro);
    if (w.time_line) *w.time_line = unit.line_number();
    skip_line(unit);
    read_values(unit, w.iano);

    panels.prepare(nbpan, unit);
    int held = 0;  // panels the window holds
    for (int k = 0; k < nbpan; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        // The separator, or the end line after a window without panels.
        if (!unit.next_line(sv)) throw IoFailure(IoStatus::end_of_file, unit);
        if (sv.substr(0, sv.find_last_not_of(' ') + 1) == "END OF FILE") break;
        if (!unit.next_line(sv)) throw IoFailure(IoStatus::end_of_file, unit);
        if (sv.find("/PANNEL#") == std::string_view::npos) {
            origin.next_head_read = true;  // the next window's start line
            break;
        }
        ++held;
        panels.opened(kk, sv);
        skip_line(unit);
        read_values(unit, panels.step_of(kk));
        const long long step_line = unit.line_number();
        skip_line(unit);
        read_line(unit, panels.title_of(kk));
        skip_line(unit);
        read_values(unit, panels.dt_of(kk));
        const long long dt_line = unit.line_number();
        skip_line(unit);
        read_values(unit, panels.curves_of(kk));
        const long long curves_line = unit.line_number();
        skip_line(unit);
        read_values(unit, panels.points_of(kk));
        panels.lines(kk, step_line, dt_line, curves_line, unit.line_number());
        skip_line(unit);
        const int n = panels.points_of(kk);
        panels.begin_points(kk, n, unit);
        const std::size_t nc = static_cast<std::size_t>(std::clamp(panels.curves_of(kk), 0, 3));
        if (n <= 0) {
            // A panel without points carries one empty line in place of its data.
            skip_line(unit);
        }
        panels.read_points(unit, kk, n, nc);
        panels.closed(unit, kk);
    }
    panels.keep(held);

    // Day count from 2000 whatever the file carries, so that a series that
    // crosses 1 January 2000 keeps its time order.
    // Both in 64 bits: the fields come from the file and may be far out of range.
    const long long jul = from1950 ? static_cast<long long>(w.njul) - 18262 : w.njul;
    const long long t = static_cast<long long>(w.ih) * 3600000 + static_cast<long long>(w.im) * 60000 +
                        static_cast<long long>(w.is) * 1000 + w.ims;
    float expected = 1.0f;
    long long tt = t;
    if (iseq == 1) {
        origin.jul0 = jul;
        origin.itms0 = t;
        w.igap = 0;
    } else {
        // Window length in milliseconds, from the first panel.
        const float wdur =
            held >= 1 ? static_cast<float>(panels.points_of(0)) * panels.dt_of(0) * 1000.0f : 0.0f;
        int& igap = w.igap;
        igap = gap_of(origin.jul0, origin.itms0, iseq, jul, t, wdur, expected, tt);
        const float wdur_mn = static_cast<float>(igap) * wdur / 60000.0f;
        const float wdur_h = static_cast<float>(igap) * wdur / 3600000.0f;
        const int tprint = static_cast<int>(std::clamp<long long>(tt, INT32_MIN, INT32_MAX));
        if (igap > 0) {
            echo.write(f_ahead, w.ih, w.im, w.is, w.ims, tprint);
            echo.free("    sequence=", iseq, "  seq.  prevue=", expected);
            echo.free("    soit ", igap, "  sequences manquantes", " ou ", wdur_mn, " mn.", " ou ", wdur_h, " h.");
        } else if (igap < 0) {
            echo.write(f_back, iseq, w.ih, w.im, w.is, w.ims, tprint);
            echo.free("    temps en arriere !!!");
            echo.free("    cette sequence devrait etre situee a", expected);
            echo.free("    soit ", igap, "  sequences decalees", " ou ", wdur_mn, " mn.", " ou ", wdur_h, " h.");
        }
    }
    return true;
}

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

}  // namespace

void decode_data_lines(const ResuDataLines& lines, std::vector<ResuPanel>* panels) {
    constexpr std::size_t w = ResuDataLines::line_size;
    for (const ResuDataLines::Panel& dp : lines.panels) {
        float* out[3] = {nullptr, nullptr, nullptr};
        if (panels && dp.panel < panels->size()) {
            ResuPanel& p = (*panels)[dp.panel];
            std::vector<float>* col[3] = {&p.x, &p.y, &p.z};
            for (std::size_t c = 0; c < 3; ++c) {
                col[c]->resize(dp.count);
                out[c] = col[c]->data();
            }
        }
        const std::string_view text(lines.text.data() + dp.offset, dp.count * w);
        for (std::size_t i = 0; i < dp.count; ++i) {
            const std::string_view line = text.substr(i * w, w);
            float v[3] = {0.0f, 0.0f, 0.0f};
            // The writer's shape decoded at once; anything else by the general rules.
            for (std::size_t c = 0; c < 3; ++c) {
                const std::string_view f = line.substr(14 * c, 14);
                if (!(textfields::read_e14_5(f, v[c]) || strict_field(f, v[c])))
                    fail_data_line(lines.file, dp.first_line + static_cast<long long>(i));
            }
            // Curves past the panel's count read as 0, as by the program's rules.
            for (std::size_t c = dp.curves; c < 3; ++c) v[c] = 0.0f;
            if (out[0])
                for (std::size_t c = 0; c < 3; ++c) out[c][i] = v[c];
        }
    }
}

std::string_view condition_name(ResuCondition c) {
    switch (c) {
    case ResuCondition::not_a_result_file: return "not_a_result_file";
    case ResuCondition::cut_short: return "cut_short";
    case ResuCondition::bad_value: return "bad_value";
    case ResuCondition::bad_data_line: return "bad_data_line";
    case ResuCondition::bad_label: return "bad_label";
    case ResuCondition::bad_count: return "bad_count";
    case ResuCondition::bad_date: return "bad_date";
    case ResuCondition::bad_step: return "bad_step";
    case ResuCondition::bad_resolution: return "bad_resolution";
    case ResuCondition::panels_differ: return "panels_differ";
    case ResuCondition::too_many_panels: return "too_many_panels";
    case ResuCondition::too_many_points: return "too_many_points";
    case ResuCondition::no_end_line: return "no_end_line";
    case ResuCondition::cannot_open: return "cannot_open";
    }
    return "unknown";
}

void rheavelmor(TextReader& unit, ResuHeader& h, const EchoSink& echo) {
    series_origin.next_head_read = false;  // a new file
    as_the_program(unit, [&] { read_header(unit, h, echo, h.iselpa.size()); });
}

void rheavelmor(TextReader& unit, int& ikds, FixedText& title, FixedText& project, FixedText& experiment,
                FixedText& scid, int& scnum, FixedText& fieldnat, FixedText& pathn1, FixedText& pathcal,
                int& iday, int& imonth, int& iyear, int& ih, int& im, int& is, float& dur, int& nbp, float& fdet,
                int& nlis, float& fc, float& fmin, float& fmax, std::span<int> iselpa, int& nbpan, int& nbseq,
                FixedText& bitrate, float& fe, float& fspin, float& ang1, float& ang2) {
    // The texts are read at the caller's lengths.
    ResuHeader h{.title = FixedText(title.len()),
                 .project = FixedText(project.len()),
                 .experiment = FixedText(experiment.len()),
                 .scid = FixedText(scid.len()),
                 .fieldnat = FixedText(fieldnat.len()),
                 .pathn1 = FixedText(pathn1.len()),
                 .pathcal = FixedText(pathcal.len()),
                 .bitrate = FixedText(bitrate.len())};
    pathn1.blank();
    pathcal.blank();
    const std::size_t nflags = std::min<std::size_t>(iselpa.size(), 7);
    series_origin.next_head_read = false;  // a new file
    as_the_program(unit, [&] { read_header(unit, h, EchoSink::standard_output(), nflags); });
    ikds = h.ikds;
    title = h.title;
    project = h.project;
    experiment = h.experiment;
    scid = h.scid;
    scnum = h.scnum;
    fieldnat = h.fieldnat;
    pathn1 = h.pathn1;
    pathcal = h.pathcal;
    iday = h.iday;
    imonth = h.imonth;
    iyear = h.iyear;
    ih = h.ih;
    im = h.im;
    is = h.is;
    dur = h.dur;
    nbp = h.nbp;
    fdet = h.fdet;
    nlis = h.nlis;
    fc = h.fc;
    fmin = h.fmin;
    fmax = h.fmax;
    std::copy_n(h.iselpa.begin(), nflags, iselpa.begin());
    nbpan = h.nbpan;
    nbseq = h.nbseq;
    bitrate = h.bitrate;
    fe = h.fe;
    fspin = h.fspin;
    ang1 = h.ang1;
    ang2 = h.ang2;
}

bool rseqvelmor(TextReader& unit, int iseq, int nbpan, ResuWindow& w, const EchoSink& echo) {
    // Nothing of w is touched before the first line of a window is there.
    RecordPanels panels{w.panels};
    bool got = false;
    as_the_program(unit, [&] {
        got = read_window(
            unit, iseq, nbpan,
            WindowHead{w.njul, w.iday, w.imonth, w.iyear, w.ih, w.im, w.is, w.ims, w.imicro, w.iano, w.igap},
            panels, echo, series_origin);
    });
    return got;
}

void rseqvelmor(TextReader& unit, int iseq, int& njul, int& iday, int& imonth, int& iyear, int& ih, int& im,
                int& is, int& ims, int& imicro, std::span<float> val, int npdim, int nbpan,
                std::span<FixedText> titles, std::span<int> ncurv, std::span<int> npts, std::span<float> dtres,
                std::span<int> istep, int& igap, int& iano, int& ieof) {
    ArrayPanels panels{val, npdim, titles, ncurv, npts, dtres, istep};
    bool got = false;
    as_the_program(unit, [&] {
        got = read_window(unit, iseq, nbpan,
                          WindowHead{njul, iday, imonth, iyear, ih, im, is, ims, imicro, iano, igap}, panels,
                          EchoSink::standard_output(), series_origin);
    });
    ieof = got ? 0 : 1;
}

// ------------------------------------------------------------ ResuReader ---

namespace {

// The result file as the tools' reader takes it: counts its lines and can
// look ahead without consuming. Lines not looked ahead at are handed out
// straight from the text reader's buffer.
class PeekSource : public LineSource {
public:
    explicit PeekSource(TextReader& r) : r_(r) {}
    bool next_line(std::string_view& line) override {
        if (!ahead_.empty()) {
            cur_ = std::move(ahead_.front());
            ahead_.pop_front();
            line = cur_;
        } else if (!r_.next_line(line)) {
            return false;
        }
        ++count_;
        last_is_end_ = is_end(line);
        return true;
    }
    std::string_view name() const override { return r_.name(); }
    long long line_number() const override { return count_; }
    // Only when no line is held ahead.
    std::size_t take_lines(std::size_t width, std::size_t n, std::string& out) override {
        if (!ahead_.empty()) return 0;
        const std::size_t k = r_.take_lines(width, n, out);
        if (k > 0) {
            count_ += static_cast<long long>(k);
            last_is_end_ = is_end(std::string_view(out).substr(out.size() - width));
        }
        return k;
    }
    // The k-th line ahead (1: the next one) without consuming it; false past the end.
    bool peek(std::size_t k, std::string_view& line) {
        while (ahead_.size() < k) {
            std::string_view v;
            if (!r_.next_line(v)) return false;
            ahead_.emplace_back(v);
        }
        line = ahead_[k - 1];
        return true;
    }
    bool last_is_end() const { return last_is_end_; }

    static constexpr std::string_view end_line = "END OF FILE";

private:
    static bool is_end(std::string_view line) {
        return line.size() >= end_line.size() && line.substr(0, end_line.size()) == end_line &&
               line.find_first_not_of(" \r", end_line.size()) == std::string_view::npos;
    }

    TextReader& r_;
    std::deque<std::string> ahead_;
    std::string cur_;
    long long count_ = 0;
    bool last_is_end_ = false;
};

int days_in_month(int y, int m) {
    static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : d[m - 1];
}

}  // namespace

struct ResuReader::State {
    TextReader reader;
    PeekSource src{reader};
    std::string path;
    ReadRules rules;
    long long file_bytes = 0;
    ResuHeader header;
    SeriesOrigin origin;
    int next_number = 1;
    std::vector<std::string> warnings;
    ResuDataLines lines;   // read_window's data lines, decoded at once
};

ResuReader::ResuReader(const std::string& path, ReadRules rules) : s_(std::make_unique<State>()) {
    s_->path = path;
    s_->rules = rules;
    if (!s_->reader.open(path)) {
        const std::string& why = s_->reader.open_why();
        throw ResuError(ResuCondition::cannot_open, why.empty() ? "cannot open the file" : "cannot open the file (" + why + ")",
                        path, 0);
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) s_->file_bytes = static_cast<long long>(st.st_size);
}

ResuReader::~ResuReader() { s_->reader.close(); }

const std::vector<std::string>& ResuReader::warnings() const { return s_->warnings; }
const std::string& ResuReader::path() const { return s_->path; }

bool ResuReader::read_header(ResuHeader& h) {
    PeekSource& src = s_->src;
    // A run that accepted no window leaves only the end line.
    std::string_view first, second;
    if (src.peek(1, first) && first.substr(0, PeekSource::end_line.size()) == PeekSource::end_line &&
        first.find_first_not_of(" \r", PeekSource::end_line.size()) == std::string_view::npos && !src.peek(2, second))
        return false;
    long long nbpan_line = 0;
    rwvelmorlib::read_header(src, h, EchoSink::discard(), h.iselpa.size(), &nbpan_line);
    if (h.nbpan < 0 || h.nbpan > 7)
        fail(ResuCondition::bad_count,
             "the header gives " + std::to_string(h.nbpan) + " panels per window (0 to 7 expected)", src, nbpan_line);
    s_->warnings = asterisk_warnings(h);
    s_->header = h;
    return true;
}

bool ResuReader::read_window(ResuWindow& w) {
    ResuDataLines& lines = s_->lines;
    ResuWindow r;
    try {
        if (!read_window_lines(r, lines)) return false;
    } catch (...) {
        // A bad data line before the fault is the first fault of the file.
        decode_data_lines(lines, nullptr);
        throw;
    }
    decode_data_lines(lines, &r.panels);
    w = std::move(r);
    return true;
}

bool ResuReader::read_window_lines(ResuWindow& w, ResuDataLines& lines) {
    lines.clear();
    State& s = *s_;
    PeekSource& src = s.src;
    // The header's panel count says 1 also at the levels that write no
    // panel: a window has its panels when the line where the first panel's
    // start line would be (10th from here) is one.
    int nbpan = 0;
    std::string_view look;
    if (src.peek(10, look) && look.find("/PANNEL#") != std::string_view::npos) nbpan = std::max(s.header.nbpan, 1);

    ResuWindow r;
    r.line = src.line_number() + 1;
    lines.file.assign(src.name());
    RecordPanels panels{r.panels, &s.rules, s.file_bytes, &lines};
    const bool got = rwvelmorlib::read_window(
        src, s.next_number, nbpan,
        WindowHead{r.njul, r.iday, r.imonth, r.iyear, r.ih, r.im, r.is, r.ims, r.imicro, r.iano, r.igap,
                   &r.date_line, &r.time_line},
        panels, EchoSink::discard(), s.origin);
    if (!got) {
        if (!src.last_is_end())
            fail(ResuCondition::no_end_line, "the file ends without its \"END OF FILE\" line (cut short)", src,
                 std::max<long long>(src.line_number(), 1));
        return false;
    }
    const std::string where = "window " + std::to_string(s.next_number);
    // The writer gives the year four digits (a later one would not be counted
    // in the dataset's microsecond times either).
    if (r.imonth < 1 || r.imonth > 12 || r.iday < 1 || r.iday > days_in_month(r.iyear, r.imonth) || r.iyear < 1 ||
        r.iyear > 9999)
        fail(ResuCondition::bad_date, where + ": the start date is not a date", src, r.date_line);
    if (r.ih < 0 || r.ih > 23 || r.im < 0 || r.im > 59 || r.is < 0 || r.is > 59 || r.ims < 0 || r.ims > 999 ||
        r.imicro < 0 || r.imicro > 999)
        fail(ResuCondition::bad_date, where + ": the start time is not a time of day", src, r.time_line);
    for (std::size_t k = 0; k < r.panels.size(); ++k) {
        const ResuPanel& p = r.panels[k];
        const std::string pw = where + ", panel " + std::to_string(k + 1);
        if (p.npts < 0) fail(ResuCondition::bad_count, pw + ": " + std::to_string(p.npts) + " points", src, p.npts_line);
        if (p.npts > 0 && !(std::isfinite(p.dtres) && p.dtres > 0.0f))
            fail(ResuCondition::bad_resolution, pw + ": the time resolution is not a positive number", src, p.dt_line);
        for (std::size_t q = 0; q < k; ++q) {
            if (r.panels[q].istep == p.istep)
                fail(ResuCondition::bad_step, pw + ": a second panel of processing step " + std::to_string(p.istep),
                     src, p.step_line);
            if (r.panels[q].npts != p.npts || r.panels[q].dtres != p.dtres)
                fail(ResuCondition::panels_differ,
                     pw + ": its points or time resolution differ from the window's first panel", src, p.dt_line);
        }
    }
    if (panels.bad_close_line > 0)
        fail(ResuCondition::bad_label, where + ", " + panels.bad_close, src, panels.bad_close_line);
    ++s.next_number;
    w = std::move(r);
    return true;
}

// ------------------------------------------------ as a reader takes it ---

namespace {

// Lines held in memory, one after the other.
class TextLines : public LineSource {
public:
    explicit TextLines(std::string text) : text_(std::move(text)) {}
    bool next_line(std::string_view& line) override {
        if (pos_ >= text_.size()) return false;
        const std::size_t end = text_.find('\n', pos_);
        const std::size_t stop = end == std::string::npos ? text_.size() : end;
        line = std::string_view(text_).substr(pos_, stop - pos_);
        pos_ = stop + 1;
        ++count_;
        return true;
    }
    std::string_view name() const override { return "internal text"; }
    long long line_number() const override { return count_; }

private:
    std::string text_;
    std::size_t pos_ = 0;
    long long count_ = 0;
};

}  // namespace

ResuHeader header_as_read(const ResuHeader& h) {
    TextWriter text;
    text.open_memory("internal text");
    wheavelmor(text, h);
    TextLines lines(text.take_memory());
    ResuHeader r;
    read_header(lines, r, EchoSink::discard(), r.iselpa.size());
    return r;
}

std::vector<std::string> header_warnings(const ResuHeader& h) { return asterisk_warnings(h); }

float resolution_as_read(float dt) {
    static const Layout e = Layout::parse("(E14.5)");
    char field[14];
    textfields::edit_e14_5(dt, field);
    float v = 0.0f;
    if (textfields::try_read_text(std::string_view(field, sizeof field), e, v) != IoStatus::ok) return dt;
    return v;
}

int GapCount::next(int iseq, int njul00, int ih, int im, int is, int ims, bool has_panel, int npts,
                   float dt_as_read) {
    const long long t = static_cast<long long>(ih) * 3600000 + static_cast<long long>(im) * 60000 +
                        static_cast<long long>(is) * 1000 + ims;
    if (iseq == 1) {
        jul0_ = njul00;
        itms0_ = t;
        return 0;
    }
    const float wdur = has_panel ? static_cast<float>(npts) * dt_as_read * 1000.0f : 0.0f;
    float expected = 0.0f;
    long long tt = 0;
    return gap_of(jul0_, itms0_, iseq, njul00, t, wdur, expected, tt);
}

}  // namespace rwvelmorlib
