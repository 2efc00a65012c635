// Reader of the result file's windows: one window with its panels into
// either sink (the program's arrays, the record form's vectors), the gap
// check, the data lines decoded, and the program's form (rseqvelmor).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "header_table.hpp"
#include "read_common.hpp"
#include "textfields/realfield.hpp"
#include "window_table.hpp"

namespace rwvelmorlib {

namespace reading {

thread_local SeriesOrigin series_origin;

[[noreturn]] void stop_rseq(std::string_view reason) {
    // Name in 15 columns, reason in 27: 59 characters in all.
    std::string text = "RSEQVELMOR     *** ABORTED ! ";
    text += reason;
    text.resize(29 + 27, ' ');
    text += "***";
    textfields::stop(text);
}

// The closing line the writer gives a panel whose opening line is `opening`:
// "START OF WINDOW#nnnnnn/PANNEL#kk data" closes as "END OF WINDOW#nnnnnn/PANNEL#kk data".
std::string closing_of(std::string_view opening) {
    constexpr std::string_view start = "START OF WINDOW#";
    std::string s = "END OF WINDOW#";
    s.append(opening.substr(std::min(start.size(), opening.size())));
    return s;
}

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
// The strict rules of the tools' reader: a value line of a fixed format with
// more items than its values is refused (the program's free-form read ignores them).
template <class Panels>
void strict_value_line(const Panels& panels, const detail::KeepLast& kept, std::size_t items,
                       std::string_view label) {
    if (!panels.strict() || items == 0) return;
    if (detail::count_items(kept.last()) > items)
        fail(ResuCondition::bad_value, "the value line of \"" + std::string(label) + "\" holds text after its values",
             kept, kept.line_number());
}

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

    // The rows of the window's head; the day-count label tells whether the
    // count is from 2000 or from 1950.
    const detail::WindowHeadValues head{&w.njul, &w.iday, &w.imonth, &w.iyear, &w.ih, &w.im, &w.is, &w.ims,
                                        &w.imicro, &w.iano, {}, w.date_line, w.time_line};
    bool from1950 = false;
    for (std::size_t r = 0; r < detail::window_rows.size(); ++r) {
        if (r == detail::day_count_row) {
            FixedText w3(line_width);
            read_line(unit, w3);
            from1950 = w3.view().find(detail::day_count_tag_1950) != std::string_view::npos;
        } else {
            skip_line(unit);
        }
        detail::KeepLast kept(unit);
        check_io(detail::window_rows[r].read(kept, head), unit);
        strict_value_line(panels, kept, detail::window_rows[r].items, detail::window_rows[r].label);
    }

    panels.prepare(nbpan, unit);
    int held = 0;  // panels the window holds
    for (int k = 0; k < nbpan; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        // The separator, or the end line after a window without panels.
        if (!unit.next_line(sv)) throw IoFailure(IoStatus::end_of_file, unit);
        if (sv.substr(0, sv.find_last_not_of(' ') + 1) == "END OF FILE") break;
        if (!unit.next_line(sv)) throw IoFailure(IoStatus::end_of_file, unit);
        if (sv.find(detail::panel_tag) == std::string_view::npos) {
            origin.next_head_read = true;  // the next window's start line
            break;
        }
        ++held;
        panels.opened(kk, sv);
        long long step_line = 0, dt_line = 0, curves_line = 0, npts_line = 0;
        const detail::PanelHeadValues head{&panels.step_of(kk), &panels.title_of(kk), {}, &panels.dt_of(kk),
                                           &panels.curves_of(kk), &panels.points_of(kk), &step_line, &dt_line,
                                           &curves_line, &npts_line};
        for (const auto& row : detail::panel_rows) {
            skip_line(unit);   // the labels are not checked
            detail::KeepLast kept(unit);
            check_io(row.read(kept, head), unit);
            strict_value_line(panels, kept, row.items, row.label);
        }
        panels.lines(kk, step_line, dt_line, curves_line, npts_line);
        skip_line(unit);   // the data label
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


template bool read_window<ArrayPanels>(LineSource&, int, int, WindowHead, ArrayPanels&, const EchoSink&,
                                       SeriesOrigin&);
template bool read_window<RecordPanels>(LineSource&, int, int, WindowHead, RecordPanels&, const EchoSink&,
                                        SeriesOrigin&);

}  // namespace reading

using namespace reading;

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

float resolution_as_read(float dt) {
    static const Layout e = Layout::parse("(E14.5)");
    char field[14];
    textfields::edit_e14_5(dt, field);
    float v = 0.0f;
    if (textfields::try_read_text(std::string_view(field, sizeof field), e, v) != IoStatus::ok) return dt;
    return v;
}

float sample_as_read(float v) {
    char field[14];
    textfields::edit_e14_5(v, field);
    const std::string_view f(field, sizeof field);
    float r = 0.0f;
    // The writer's field always reads back; the value stays should it not.
    if (textfields::read_e14_5(f, r) || strict_field(f, r)) return r;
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
