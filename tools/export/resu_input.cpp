#include "resu_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/process.hpp"

namespace velmor_export {

using textfields::FixedText;

namespace {

// Texts are read into fields this long; no header line of a result file is longer.
constexpr int text_len = 255;
// The header's value lines sit at fixed distances from its closing line.
constexpr int header_lines = 65;
constexpr int line_window_points = 42;
constexpr int line_panels_per_window = 54;
// Largest curve array accepted for one window (floats), so that a damaged
// header cannot ask for an absurd allocation.
constexpr long long max_window_values = 1LL << 28;

std::string_view trim_right(std::string_view v) {
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.remove_suffix(1);
    return v;
}

// The reader echoes what it reads on standard output, as the program's own
// use of it requires; the export wants nothing there. Kept to this one class
// so that a reader taking an echo sink replaces it in one place.
class QuietStdout {
public:
    QuietStdout() {
        textfields::flush_all();
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~QuietStdout() {
        textfields::flush_all();
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

// A reader stop or fatal condition as one short text for the error line.
std::string condition_of(const textfields::ProcessExit& e) {
    std::string_view m = e.message;
    if (e.status == 0) {
        if (m.find("NOT A VELMOR.RESU") != std::string_view::npos)
            return "not a result file (the first line is not \"START OF FILE HEADER\")";
        if (m.find("TOO MANY POINTS") != std::string_view::npos)
            return "a panel has more points than the header's number of points of a window";
        if (m.find("TOO MANY PANELS") != std::string_view::npos) return "too many panels per window";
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

    FixedText title(text_len), project(text_len), experiment(text_len), scid(text_len), fieldnat(text_len),
        pathn1(text_len), pathcal(text_len), bitrate(text_len);
    int flags[7] = {0, 0, 0, 0, 0, 0, 0};
    try {
        QuietStdout quiet;
        rwvelmorlib::rheavelmor(reader_, h.data_set_number, title, project, experiment, scid, h.spacecraft_number,
                                fieldnat, pathn1, pathcal, h.day, h.month, h.year, h.hour, h.minute, h.second,
                                h.duration, h.window_points, h.detrend_frequency, h.detrend_points,
                                h.cutoff_frequency, h.fmin, h.fmax, std::span<int>(flags), h.panels_per_window,
                                h.window_count, bitrate, h.sampling_frequency, h.spin_frequency, h.angle1,
                                h.angle2);
    } catch (const textfields::ProcessExit& e) {
        reject(condition_of(e), std::max<long long>(reader_.lines_read(), 1));
    }
    h.title = title.str();
    h.project = project.str();
    h.experiment = experiment.str();
    h.spacecraft_id = scid.str();
    h.field_nature = fieldnat.str();
    h.input_file = pathn1.str();
    h.calibration_directory = pathcal.str();
    h.bit_rate = bitrate.str();
    std::copy_n(flags, 7, h.panels_asked.begin());

    const long long end = reader_.lines_read();
    if (h.panels_per_window < 0 || h.panels_per_window > 7)
        reject("the header gives " + std::to_string(h.panels_per_window) + " panels per window (0 to 7 expected)",
               end - header_lines + line_panels_per_window);
    npdim_ = std::max(h.panels_per_window, 1);
    maxpts_ = std::max(h.window_points, 1);
    if (3LL * npdim_ * maxpts_ > max_window_values)
        reject("the header gives " + std::to_string(h.window_points) + " points per window (too many)",
               end - header_lines + line_window_points);
    val_.assign(3 * static_cast<std::size_t>(npdim_) * static_cast<std::size_t>(maxpts_), 0.0f);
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
    npdim_ = std::max(npdim_, nbpan);
    if (val_.size() < 3 * static_cast<std::size_t>(npdim_) * static_cast<std::size_t>(maxpts_))
        val_.assign(3 * static_cast<std::size_t>(npdim_) * static_cast<std::size_t>(maxpts_), 0.0f);

    const std::size_t np = static_cast<std::size_t>(npdim_);
    std::vector<FixedText> titles(np, FixedText(text_len));
    std::vector<int> ncurv(np, 0), npts(np, 0), istep(np, 0);
    std::vector<float> dtres(np, 0.0f);
    int njul = 0, igap = 0, iano = 0, ieof = 0;
    w = Window{};
    w.first_line = reader_.lines_read() + 1;
    try {
        QuietStdout quiet;
        rwvelmorlib::rseqvelmor(reader_, next_number_, njul, w.day, w.month, w.year, w.hour, w.minute, w.second,
                                w.millisecond, w.microsecond, val_, npdim_, nbpan, titles, ncurv, npts, dtres,
                                istep, igap, iano, ieof);
    } catch (const textfields::ProcessExit& e) {
        reject(condition_of(e), std::max<long long>(reader_.lines_read(), 1));
    }
    if (ieof) {
        if (trim_right(reader_.last_line()) != "END OF FILE")
            reject("the file ends without its \"END OF FILE\" line (cut short)", reader_.lines_read());
        return false;
    }
    w.number = next_number_++;
    w.anomaly = iano;
    // The reader counts the windows missing since window 1; the change from
    // the previous window is what is missing just before this one.
    w.missing = igap;
    w.gap = w.number == 1 ? 0 : igap - last_missing_;
    last_missing_ = igap;

    const long long date_line = w.first_line + 3, time_line = w.first_line + 5;
    if (w.month < 1 || w.month > 12 || w.day < 1 || w.day > days_in_month(w.year, w.month) || w.year < 1)
        reject("window " + std::to_string(w.number) + ": the start date is not a date", date_line);
    if (w.hour < 0 || w.hour > 23 || w.minute < 0 || w.minute > 59 || w.second < 0 || w.second > 59 ||
        w.millisecond < 0 || w.millisecond > 999 || w.microsecond < 0 || w.microsecond > 999)
        reject("window " + std::to_string(w.number) + ": the start time is not a time of day", time_line);

    // Panel k starts after the 8 window-header lines and the earlier panels
    // (13 lines, the data lines or one empty line, the closing line).
    long long line = w.first_line + 8;
    for (int k = 0; k < nbpan; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        Panel p;
        p.first_line = line;
        p.step = istep[kk];
        p.title = titles[kk].str();
        p.dt = dtres[kk];
        p.curves = std::clamp(ncurv[kk], 0, 3);
        p.points = npts[kk];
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
        p.values.assign(3 * static_cast<std::size_t>(p.points), 0.0f);
        for (std::size_t i = 0; i < static_cast<std::size_t>(p.points); ++i)
            for (std::size_t c = 0; c < 3; ++c) p.values[3 * i + c] = val_[c + 3 * kk + 3 * np * i];
        w.panels.push_back(std::move(p));
    }
    return true;
}

}  // namespace velmor_export
