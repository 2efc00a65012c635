// Positioning of the L1 file on the first record at or after a date-time.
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

void write_datetime(std::string_view label, int year, int month, int day, int hour, int minute, double sec) {
    static const Layout f = Layout::parse("(1X,A,I4,'-',I2.2,'-',I2.2,1X,I2.2,':',I2.2,':',F9.6)");
    out().write(f, label, year, month, day, hour, minute, sec);
}

}  // namespace

void read_kff_posit(textfields::TextReader& unit, int year, int month, int day, int hour, int minute,
                    double seconds, double& secpo, FixedText& datimpo, float& fepo, float& sphpo,
                    std::string_view dataformat) {
    static const Layout f_a = Layout::parse("(1X,A)");
    static const Layout f_skip = Layout::parse("(1X,A,I8)");
    static const Layout f_iso = Layout::parse("(1X,A,A)");

    unit.set_max_line(detail::max_line);

    out().write(f_a, "Move forward on data file until selected date-time:");
    out().write(f_a, "Please wait...");

    // The record format is parsed and checked when the first record needs
    // it: the two lines above come first, and a data section that ends
    // before any record never applies it.
    const RecordLayout* rl = nullptr;

    const double tasked = detail::time_of_day(hour, minute, 0, seconds);
    int count = 0;

    FixedText stamp(29), last(29);
    bool last_plain = false;  // the last record read was skipped on its plain stamp
    float fe = 0.0f, sph = 0.0f;
    int iy = 0, imo = 0, id = 0, ih = 0, im = 0, is = 0;
    double frac = 0.0;
    std::string_view line;
    for (;;) {
        if (!next_record_line(unit, line) || is_end_marker(line, true)) break;
        if (!rl) rl = &record_layout(dataformat, unit.name());
        // Only the time stamp decides whether a record is skipped: the other
        // fields of a skipped record are not converted (an unreadable one is
        // not reported there); the record found is read whole below. A plain
        // stamp of another day, or of a whole second more than one second
        // before the one asked, is skipped without reading its fraction
        // (which is below 1); it is decoded whole if it is the last one.
        const std::string_view text = record_stamp(*rl, line, stamp);
        if (utilitylib::plain_datisos(text, iy, imo, id, ih, im, is) &&
            (iy != year || imo != month || id != day || detail::time_of_day(ih, im, is, 0.0) + 1.0 < tasked)) {
            ++count;
            last.assign(text);
            last_plain = true;
            continue;
        }
        last_plain = false;
        // A time stamp without fraction has none: do not carry the last one over.
        frac = 0.0;
        utilitylib::decode_datisos(text, iy, imo, id, ih, im, is, frac);
        ++count;
        if (iy == year && imo == month && id == day) {
            const double t = detail::time_of_day(ih, im, is, frac);
            secpo = t;
            if (t >= tasked) {
                const IoStatus st = decode_record(*rl, line, stamp, fe, sph);
                if (st != IoStatus::ok) textfields::fatal_io(st, unit);
                require_finite_record(unit, fe, sph);
                datimpo = stamp;
                fepo = fe;
                sphpo = sph;
                out().write(f_a, "It's done, date-time found.");
                out().write(f_skip, "Nb of vectors skipped:", count - 1);
                write_datetime("Date-time asked : ", year, month, day, hour, minute, seconds);
                write_datetime("Date-time done  : ", iy, imo, id, ih, im, static_cast<double>(is) + frac);
                out().write(f_iso, "    in ISO time : ", stamp);
                unit.backspace();
                return;
            }
        }
    }

    if (last_plain) {
        frac = 0.0;
        utilitylib::decode_datisos(last.view(), iy, imo, id, ih, im, is, frac);
    }
    write_datetime("Date-time asked : ", year, month, day, hour, minute, seconds);
    if (count > 0) {
        write_datetime("Last time read  : ", iy, imo, id, ih, im, static_cast<double>(is) + frac);
    } else {
        // The data section ended before any record: say so instead of a date.
        out().write(f_iso, "Last time read  : ", "none, no record in the data section");
    }
    out().write(f_a, "Date/time not found in data file, program aborted !");
    textfields::stop("RKFF_POSIT     *** ABORTED ! DATE/TIME NOT FOUND        ***");
}

}  // namespace rw_kfflib
