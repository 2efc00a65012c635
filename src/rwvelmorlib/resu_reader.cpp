// ResuReader: the result file as the tools read it (the dataset builder, the
// export, the Python package): strict rules, line numbers, look-ahead.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "read_common.hpp"
#include "window_table.hpp"

namespace rwvelmorlib {

using namespace reading;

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
    rwvelmorlib::read_header(src, h, EchoSink::discard(), h.iselpa.size(), &nbpan_line, s_->rules.strict);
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
    // start line would be (after the window's head and a separator) is one.
    int nbpan = 0;
    std::string_view look;
    if (src.peek(detail::window_head_lines + 2, look) && look.find(detail::panel_tag) != std::string_view::npos)
        nbpan = std::max(s.header.nbpan, 1);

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

}  // namespace rwvelmorlib
