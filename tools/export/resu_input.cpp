#include "resu_input.hpp"

#include <algorithm>
#include <cmath>

#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/process.hpp"

namespace velmor_export {

namespace {

// The header's value lines sit at fixed distances from its closing line.
constexpr int header_lines = 65;
constexpr int line_panels_per_window = 54;

std::string_view trim_right(std::string_view v) {
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.remove_suffix(1);
    return v;
}

// A reader stop or fatal condition as one short text for the error line.
std::string condition_of(const textfields::ProcessExit& e) {
    std::string_view m = e.message;
    if (e.status == 0) {
        if (m.find("NOT A VELMOR.RESU") != std::string_view::npos)
            return "not a result file (the first line is not \"START OF FILE HEADER\")";
        return std::string(trim_right(m));
    }
    constexpr std::string_view prefix = "velmor: fatal: ";
    if (m.substr(0, prefix.size()) == prefix) m.remove_prefix(prefix.size());
    const std::size_t f = m.rfind(", file ");
    if (f != std::string_view::npos) m = m.substr(0, f);
    if (m == "end of file") return "the file ends early (cut short)";
    if (m == "input conversion error") return "a value line does not hold the expected numbers";
    return std::string(m);
}

int days_in_month(int y, int m) {
    static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : d[m - 1];
}

}  // namespace

bool CountingReader::next_line(std::string_view& line) {
    if (!ahead_.empty()) {
        last_ = std::move(ahead_.front());
        ahead_.pop_front();
    } else {
        std::string_view v;
        if (!TextReader::next_line(v)) return false;
        last_.assign(v);
    }
    ++count_;
    line = last_;
    return true;
}

bool CountingReader::peek(int k, std::string_view& line) {
    while (static_cast<int>(ahead_.size()) < k) {
        std::string_view v;
        if (!TextReader::next_line(v)) return false;
        ahead_.emplace_back(v);
    }
    line = ahead_[static_cast<std::size_t>(k - 1)];
    return true;
}

ResuInput::ResuInput(const std::string& path) : path_(path) {
    // Reader stops and fatal conditions become exceptions handled here, and
    // their own line on standard error is left out: the export writes one.
    textfields::throw_on_exit();
    textfields::set_quiet_exit(true);
    if (!reader_.open(path)) throw InputError("cannot open the file", 0);
}

ResuInput::~ResuInput() { reader_.close(); }

void ResuInput::reject(const std::string& what, long long line) const { throw InputError(what, line); }

bool ResuInput::read_header(Header& h) {
    // A run that accepted no window leaves only the end line.
    std::string_view first, second;
    if (reader_.peek(1, first) && trim_right(first) == "END OF FILE" && !reader_.peek(2, second)) return false;

    rwvelmorlib::ResuHeader r;
    try {
        rwvelmorlib::rheavelmor(reader_, r, rwvelmorlib::EchoSink::discard());
    } catch (const textfields::ProcessExit& e) {
        reject(condition_of(e), std::max<long long>(reader_.lines_read(), 1));
    }
    h.data_set_number = r.ikds;
    h.title = r.title.str();
    h.project = r.project.str();
    h.experiment = r.experiment.str();
    h.spacecraft_id = r.scid.str();
    h.spacecraft_number = r.scnum;
    h.field_nature = r.fieldnat.str();
    h.input_file = r.pathn1.str();
    h.calibration_directory = r.pathcal.str();
    h.day = r.iday;
    h.month = r.imonth;
    h.year = r.iyear;
    h.hour = r.ih;
    h.minute = r.im;
    h.second = r.is;
    h.duration = r.dur;
    h.window_points = r.nbp;
    h.detrend_frequency = r.fdet;
    h.detrend_points = r.nlis;
    h.cutoff_frequency = r.fc;
    h.fmin = r.fmin;
    h.fmax = r.fmax;
    h.panels_asked = r.iselpa;
    h.panels_per_window = r.nbpan;
    h.window_count = r.nbseq;
    h.bit_rate = r.bitrate.str();
    h.sampling_frequency = r.fe;
    h.spin_frequency = r.fspin;
    h.angle1 = r.ang1;
    h.angle2 = r.ang2;

    const long long end = reader_.lines_read();
    if (h.panels_per_window < 0 || h.panels_per_window > 7)
        reject("the header gives " + std::to_string(h.panels_per_window) + " panels per window (0 to 7 expected)",
               end - header_lines + line_panels_per_window);
    header_ = h;
    return true;
}

bool ResuInput::next_window(Window& w) {
    // The header gives the panels per window, but a run at a level without
    // panel still says 1: look at the line where a panel's start line would
    // be (10th from here) before letting the reader take the window.
    int nbpan = 0;
    std::string_view look;
    if (reader_.peek(10, look) && look.find("/PANNEL#") != std::string_view::npos)
        nbpan = std::max(header_.panels_per_window, 1);

    rwvelmorlib::ResuWindow r;
    w = Window{};
    w.first_line = reader_.lines_read() + 1;
    bool got = false;
    try {
        got = rwvelmorlib::rseqvelmor(reader_, next_number_, nbpan, r, rwvelmorlib::EchoSink::discard());
    } catch (const textfields::ProcessExit& e) {
        reject(condition_of(e), std::max<long long>(reader_.lines_read(), 1));
    }
    if (!got) {
        if (trim_right(reader_.last_line()) != "END OF FILE")
            reject("the file ends without its \"END OF FILE\" line (cut short)", reader_.lines_read());
        return false;
    }
    w.number = next_number_++;
    w.year = r.iyear;
    w.month = r.imonth;
    w.day = r.iday;
    w.hour = r.ih;
    w.minute = r.im;
    w.second = r.is;
    w.millisecond = r.ims;
    w.microsecond = r.imicro;
    w.anomaly = r.iano;
    // The reader counts the windows missing since window 1; the change from
    // the previous window is what is missing just before this one.
    w.missing = r.igap;
    w.gap = w.number == 1 ? 0 : r.igap - last_missing_;
    last_missing_ = r.igap;

    const long long date_line = w.first_line + 3, time_line = w.first_line + 5;
    if (w.month < 1 || w.month > 12 || w.day < 1 || w.day > days_in_month(w.year, w.month) || w.year < 1)
        reject("window " + std::to_string(w.number) + ": the start date is not a date", date_line);
    if (w.hour < 0 || w.hour > 23 || w.minute < 0 || w.minute > 59 || w.second < 0 || w.second > 59 ||
        w.millisecond < 0 || w.millisecond > 999 || w.microsecond < 0 || w.microsecond > 999)
        reject("window " + std::to_string(w.number) + ": the start time is not a time of day", time_line);

    // Panel k starts after the 8 window-header lines and the earlier panels
    // (13 lines, the data lines or one empty line, the closing line).
    long long line = w.first_line + 8;
    for (std::size_t k = 0; k < r.panels.size(); ++k) {
        const rwvelmorlib::ResuPanel& rp = r.panels[k];
        Panel p;
        p.first_line = line;
        p.step = rp.istep;
        p.title = rp.title.str();
        p.dt = rp.dtres;
        p.curves = std::clamp(rp.ncurv, 0, 3);
        p.points = rp.npts;
        line += 14 + std::max(p.points, 1);
        const std::string where = "window " + std::to_string(w.number) + ", panel " + std::to_string(k + 1);
        if (p.step < 1 || p.step > 6)
            reject(where + ": processing step " + std::to_string(p.step) + " (1 to 6 expected)", p.first_line + 3);
        if (p.points < 0)
            reject(where + ": " + std::to_string(p.points) + " points", p.first_line + 11);
        if (p.points > 0 && !(std::isfinite(p.dt) && p.dt > 0.0f))
            reject(where + ": the time resolution is not a positive number", p.first_line + 7);
        for (const Panel& q : w.panels) {
            if (q.step == p.step)
                reject(where + ": a second panel of processing step " + std::to_string(p.step), p.first_line + 3);
            if (q.points != p.points || q.dt != p.dt)
                reject(where + ": its points or time resolution differ from the window's first panel",
                       p.first_line + 7);
        }
        const std::size_t n = static_cast<std::size_t>(p.points);
        p.values.assign(3 * n, 0.0f);
        for (std::size_t i = 0; i < n && i < rp.x.size(); ++i) {
            p.values[3 * i] = rp.x[i];
            p.values[3 * i + 1] = rp.y[i];
            p.values[3 * i + 2] = rp.z[i];
        }
        w.panels.push_back(std::move(p));
    }
    return true;
}

}  // namespace velmor_export
