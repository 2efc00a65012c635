// Bulk reader of the indexed data and the panel-selection helpers.
#include <algorithm>
#include <cstddef>

#include "internal.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "textfields/process.hpp"
#include "utilitylib/dates.hpp"

namespace rw_kfflib {

using textfields::FixedText;
using textfields::IoStatus;
using textfields::Layout;
using textfields::out;

namespace {

double stamp_time(const FixedText& t) {
    int iy, imo, id, ih, im, is;
    double frac = 0.0;
    utilitylib::decode_datisos(t.view(), iy, imo, id, ih, im, is, frac);
    return detail::time_of_day(ih, im, is, frac);
}

// One report line: the time stamp, its time of day and the rate implied by
// the interval from the record before.
void write_rate(const FixedText& stamp, double t, double tprev) {
    static const Layout f = Layout::parse("(A,F20.9,F20.9,A)");
    out().write(f, stamp, t, 1.0 / (t - tprev), " Hz");
}

}  // namespace

void read_kff_ind_data(textfields::TextReader& unit, int& nbvec, std::string_view dataformat,
                       std::span<FixedText> times, std::span<float> fe, std::span<float> sph,
                       std::span<float> comp) {
    unit.set_max_line(detail::max_line);

    out().free();
    out().free("II) Reading Vectime data");
    out().free("    --------------------");
    out().free();
    out().free("Reading time vector data,");
    out().free("Nb. of Time-Vector data to be extracted: ", nbvec);
    out().free("Please wait...");

    // Never more records than every array can hold.
    const size_t cap = std::min({times.size(), fe.size(), sph.size(), comp.size() / 3});
    const int limit = static_cast<int>(std::min<size_t>(cap, nbvec > 0 ? static_cast<size_t>(nbvec) : 0));

    // The record format is parsed and checked when the first record needs it,
    // after the opening lines.
    const RecordLayout* rl = nullptr;
    int nread = 0;
    bool ended_indexed = false;
    std::string_view line;
    for (int i = 0; i < limit; ++i) {
        if (!next_record_line(unit, line)) break;
        if (is_end_marker(line, true)) {
            ended_indexed = line.size() >= 16 && line.substr(0, 16) == "END INDEXED_DATA";
            break;
        }
        const size_t k = static_cast<size_t>(i);
        if (!rl) rl = &record_layout(dataformat, unit.name());
        const IoStatus st =
            decode_record(*rl, line, times[k], fe[k], sph[k], comp[3 * k], comp[3 * k + 1], comp[3 * k + 2]);
        if (st != IoStatus::ok) textfields::fatal_io(st, unit);
        require_finite_record(unit, fe[k], sph[k], &comp[3 * k], 3);
        ++nread;
    }

    out().free("It's done.");
    if (ended_indexed) out().free("Normal ending KFF file, ", nread, " vectors read.");
    if (nread != nbvec) {
        out().free("*** Warning: nbvec=", nbvec);
        out().free("    while nb of records read=", nread);
        out().free("    The nb of records read becomes the new nbvec");
        nbvec = nread;
    }

    // The reports show what there is: up to 10 first records and up to 5
    // last intervals; with fewer records the lines that would need records
    // that were not read are left out.
    if (nbvec < 1) return;
    out().free();
    out().free("Time of 10 first points of the waveform");
    out().free(times[0]);
    double tprev = stamp_time(times[0]);
    for (int j = 2; j <= std::min(10, nbvec); ++j) {
        const FixedText& s = times[static_cast<size_t>(j - 1)];
        const double t = stamp_time(s);
        write_rate(s, t, tprev);
        tprev = t;
    }

    out().free();
    out().free("Time of 5 last  points of the waveform");
    const int first = std::max(2, nbvec - 4);
    if (first > nbvec) return;
    tprev = stamp_time(times[static_cast<size_t>(first - 2)]);
    for (int j = first; j <= nbvec; ++j) {
        const FixedText& s = times[static_cast<size_t>(j - 1)];
        const double t = stamp_time(s);
        write_rate(s, t, tprev);
        tprev = t;
    }
}

void calpan(std::string_view text, int nchar, std::span<int> sel, int n, int& count) {
    static const Layout f_i9 = Layout::parse("(I9)");
    const int nsel = std::max(0, std::min(n, static_cast<int>(sel.size())));
    for (int i = 0; i < nsel; ++i) sel[static_cast<size_t>(i)] = 0;

    // Characters past the end of the text are blanks (a blank-padded field).
    auto ch = [&](int pos) { return pos >= 1 && pos <= static_cast<int>(text.size()) ? text[pos - 1] : ' '; };

    if (ch(1) == '*') {
        for (int i = 0; i < nsel; ++i) sel[static_cast<size_t>(i)] = 1;
    } else if (nchar > 1) {
        // A leading comma separates nothing from the first number: skip it so
        // that the number after it is taken.
        int start = ch(1) == ',' ? 1 : 0;
        for (int i = 2; i <= nchar; ++i) {
            if (ch(i - 1) == ' ' && ch(i) == ' ') break;
            if (ch(i) == ',' || ch(i) == ' ') {
                // The number of characters start+1 .. i-1, read as I9 (its
                // first 9 characters). An empty field or a number that names
                // no panel is ignored.
                std::string field;
                for (int c = start + 1; c <= i - 1 && c <= start + 9; ++c) field.push_back(ch(c));
                int v = 0;
                textfields::read_text(field, f_i9, v);
                if (v >= 1 && v <= nsel) sel[static_cast<size_t>(v - 1)] = 1;
                start = i;
            }
        }
    }

    count = 0;
    for (int i = 0; i < nsel; ++i) count += sel[static_cast<size_t>(i)];
}

bool endstep(int istep, std::span<const int> sel, int n) {
    if (istep + 1 > n) return true;
    const int last = std::min(n, static_cast<int>(sel.size()));
    int sum = 0;
    for (int i = std::max(istep + 1, 1); i <= last; ++i) sum += sel[static_cast<size_t>(i - 1)];
    return sum == 0;
}

}  // namespace rw_kfflib
