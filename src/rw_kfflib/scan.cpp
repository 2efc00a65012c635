// The forward scan of an L1 file fed block by block (rw_kfflib/scan.hpp).
#include "rw_kfflib/scan.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "internal.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "textfields/layout.hpp"

namespace rw_kfflib {

namespace {

// Turns a file handed over in arbitrary blocks into a scan result, without holding the whole text.
// Blocks are cut into lines, and each line drives a phase machine that moves from the mandatory
// parameters through the section markers to the records. The header yields the record format,
// which fixes the columns where every later record's time stamp is sought. The mode decides
// whether scanning stops after the header, at one wanted record, or at the end marker. Feed the
// blocks in file order and then call finish, which handles a last line without a newline, reports
// what was not reached and works out the time range.
bool digit(char c) { return c >= '0' && c <= '9'; }
bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The line without the "\r" and "\n" that end it.
std::string_view unended(std::string_view l) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    // The view still points into the caller's bytes, so it must not outlive the line it was cut
    // from.
    return l;
}

// A quoted text for a message: printable ASCII as it is, other bytes escaped.
std::string quoted(std::string_view s) {
    // Each escaped byte gives two hex digits, high half first: 0x1b becomes \x1b.
    static const char hex[] = "0123456789abcdef";
    std::string q = "'";
    // The loop variable is unsigned so that bytes from 0x80 up do not turn negative, which would
    // break the range tests and the index into hex.
    for (unsigned char c : s) {
        if (c == '\n') q += "\\n";
        else if (c == '\r') q += "\\r";
        else if (c == '\t') q += "\\t";
        else if (c == '\'' || c == '\\') q += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7f) q += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else q += static_cast<char>(c);
    }
    return q + "'";
}

// A text field of a mandatory parameter line: columns 38 on, `width` of them, trailing blanks cut.
std::string text_field(std::string_view line, int width) {
    std::string_view l = unended(line);
    // Column 38 is index 37. A line that ends before it gives an empty field instead of an
    // out-of-range substr, and a line that ends inside the field gives what it has.
    l = l.size() > 37 ? l.substr(37, static_cast<size_t>(width)) : std::string_view{};
    while (!l.empty() && l.back() == ' ') l.remove_suffix(1);
    return std::string(l);
}

// The I7 field of columns 38-44: blanks ignored, all blank (or a sign alone) reads as 0.
int int_field(std::string_view line) {
    std::string_view l = unended(line);
    l = l.size() > 37 ? l.substr(37, 7) : std::string_view{};
    std::string f;
    // Blanks are dropped inside the number too, so "  1 2  " reads as 12.
    for (char c : l)
        if (c != ' ') f += c;
    if (f.empty() || f == "+" || f == "-") return 0;
    const size_t from = (f[0] == '+' || f[0] == '-') ? 1 : 0;
    // Checking every character first matters because atoi would quietly stop at the first bad one
    // and return the digits before it. At most seven characters are left, so the value fits an
    // int.
    if (from == f.size() || !std::all_of(f.begin() + static_cast<long>(from), f.end(), digit))
        throw ScanError("not an integer in columns 38-44: " + quoted(f));
    return std::atoi(f.c_str());
}

bool is_start(std::string_view line, std::string_view marker) {
    return detail::is_start_marker(unended(line), marker);
}

bool is_end(std::string_view line) {
    // The three-letter comparison is a cheap filter that spares ordinary lines the full marker
    // test.
    return line.size() >= 3 && line.compare(0, 3, "END") == 0 && is_end_marker(unended(line), true);
}

// Days since 1970-01-01 in the Gregorian calendar, used to compare dates as plain integers. The
// year is taken to start in March, so that the leap day falls at its end. For 1970-01-01, y
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 to round down to their
    // 400-year era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool calendar_date(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table below.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// For stamps the scan cannot do without: an unreadable one ends the scan with an error that shows
// its text, where parse_stamp alone would just return nothing.
Stamp stamp_or_error(std::string_view text) {
    auto s = parse_stamp(text);
    if (!s) throw ScanError("not an ISO time stamp: " + quoted(text));
    return *std::move(s);
}

}  // namespace

// Blanks around the stamp are accepted, and so is anything after the Z, which is left out of the
// stored text. Returns nothing when the shape or the calendar date does not fit.
std::optional<Stamp> parse_stamp(std::string_view text) {
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    // YYYY-MM-DDThh:mm:ss, then .digits (none or more), then Z.
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() < shape.size()) return std::nullopt;
    // In the shape, d stands for a digit and every other character must match itself. Once this
    // passes, the fixed offsets used by num are known to hold digits.
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !digit(text[i]) : text[i] != shape[i]) return std::nullopt;
    size_t at = shape.size();
    std::string digits;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && digit(text[at])) digits += text[at++];
    }
    if (at >= text.size() || text[at] != 'Z') return std::nullopt;
    const auto num = [&](size_t from, size_t n) {
        int v = 0;
        for (size_t i = from; i < from + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    Stamp s;
    // The text is copied, so the stamp stays valid after the line it came from is gone.
    s.text = std::string(text.substr(0, at + 1));
    s.year = num(0, 4), s.month = num(5, 2), s.day = num(8, 2);
    s.hour = num(11, 2), s.minute = num(14, 2), s.second = num(17, 2);
    s.digits = std::move(digits);
    // 2001-02-29 has the right shape but is refused here.
    if (!calendar_date(s.year, s.month, s.day)) return std::nullopt;
    return s;
}

// Compares day, then second of the day, then fraction, and returns false for equal times.
bool Stamp::earlier_than(const Stamp& o) const {
    const std::int64_t da = days_from_civil(year, month, day), db = days_from_civil(o.year, o.month, o.day);
    if (da != db) return da < db;
    const std::int64_t sa = hour * 3600 + minute * 60 + second, sb = o.hour * 3600 + o.minute * 60 + o.second;
    if (sa != sb) return sa < sb;
    // The fractions compared digit by digit, the shorter padded with zeros.
    const size_t n = std::max(digits.size(), o.digits.size());
    // The digits stay text, so no precision is lost however many there are. Fractions 5 and 50 are
    // equal, and 45 comes before 5.
    for (size_t i = 0; i < n; ++i) {
        const char a = i < digits.size() ? digits[i] : '0', b = i < o.digits.size() ? o.digits[i] : '0';
        if (a != b) return a < b;
    }
    return false;
}

double Stamp::time_of_day() const {
    const double frac = digits.empty() ? 0.0 : std::strtod(("0." + digits).c_str(), nullptr);
    return detail::time_of_day(hour, minute, second, frac);
}

// Returns the start and the end of the stamp as offsets counted from 0, the end not included. The
// first data item must be a text item with a positive width.
std::pair<int, int> stamp_columns(std::string_view dataformat) {
    std::string why;
    const auto layout = textfields::Layout::try_parse(dataformat, &why);
    if (!layout) throw ScanError("record format " + quoted(dataformat) + " cannot be parsed: " + why);
    // The column the record readers read the first field at: their walker of the control items places it.
    textfields::RecordWalker walk(*layout);
    if (walk.next(true) == textfields::RecordWalker::Step::data) {
        const textfields::LayoutItem& it = walk.item();
        // A text item without a width of its own takes the standard stamp length.
        const int width = it.has_d ? it.w : detail::stamp_len;
        if (it.kind == textfields::LayoutItem::A && width > 0) return {walk.column(), walk.column() + width};
    }
    throw ScanError("record format does not start with the time-stamp text: " + quoted(dataformat));
}

// No separator stands between the experiment name and the number: "M", "E" and 2 give "M_E2.cal".
std::string calibration_name(std::string_view mission, std::string_view expename, int satnum) {
    std::string n;
    n.append(mission).append("_").append(expename).append(std::to_string(satnum)).append(".cal");
    return n;
}

L1Scan::L1Scan(Mode mode, HalfRequest half) : mode_(mode), half_(half) {}

// Returns false once the scan needs no more input, so the caller can stop reading. A line split
// over blocks waits in pending_: "AB" followed by "C\nD" delivers "ABC\n" and keeps "D".
bool L1Scan::feed(std::string_view block) {
    while (!block.empty() && phase_ != Phase::done) {
        const void* nl = std::memchr(block.data(), '\n', block.size());
        if (!nl) {
            pending_.append(block);
            return true;
        }
        const size_t n = static_cast<size_t>(static_cast<const char*>(nl) - block.data()) + 1;
        if (pending_.empty()) {
            // A line that lies whole in the block is passed on as a view, without a copy.
            line(block.substr(0, n));
        } else {
            pending_.append(block.substr(0, n));
            // The line is moved to a local and pending_ is cleared before the call, since a
            // moved-from string has no defined content.
            const std::string whole = std::move(pending_);
            pending_.clear();
            line(whole);
        }
        block.remove_prefix(n);
    }
    return phase_ != Phase::done;
}

// Lines that do not match the awaited marker are skipped, so extra text between sections does no
// harm. A missing marker shows up only in finish, through the phase the scan is stuck in.
void L1Scan::line(std::string_view l) {
    switch (phase_) {
        case Phase::mandatory_marker:
            if (is_start(l, detail::mark_mandatory)) phase_ = Phase::mandatory;
            return;
        case Phase::mandatory:
            params_.emplace_back(l);
            if (static_cast<int>(params_.size()) == detail::mandatory_lines) header_done();
            return;
        case Phase::constant_marker:
            if (is_start(l, detail::mark_constant)) phase_ = Phase::indexed_marker;
            return;
        case Phase::indexed_marker:
            if (is_start(l, detail::mark_indexed)) phase_ = Phase::column_line;
            return;
        case Phase::column_line:
            // The one line after the indexed-data marker is passed over whatever it holds.
            phase_ = Phase::records;
            return;
        case Phase::records:
            record(l);
            return;
        case Phase::done:
            return;
    }
}

void L1Scan::header_done() {
    // The line constants count from 1 and params_ from 0, hence the - 1 on each.
    r_.mission = text_field(params_[detail::line_mission - 1], 32);
    r_.satnum = int_field(params_[detail::line_satnum - 1]);
    r_.expename = text_field(params_[detail::line_expename - 1], 32);
    r_.dataformat = text_field(params_[detail::line_dataformat - 1], 64);
    r_.sampling_frequency = text_field(params_[detail::line_sampling - 1], 32);
    r_.calibration_name = calibration_name(r_.mission, r_.expename, r_.satnum);
    params_.clear();
    // This exit comes before the record format is examined, so a header-only scan succeeds even
    // when the format has no usable stamp.
    if (mode_ == Mode::header_only) {
        phase_ = Phase::done;
        return;
    }
    std::tie(a_, b_) = stamp_columns(r_.dataformat);
    phase_ = Phase::constant_marker;
}

void L1Scan::record(std::string_view l) {
    // Indexing l[0] relies on lines never being empty: feed passes at least the newline, and
    // finish passes only non-empty text.
    if (l[0] == 'E' && is_end(l)) {
        r_.ended = true;
        phase_ = Phase::done;
        return;
    }
    // The stamp's bytes (a short line gives what it has, its line end with them).
    const std::string_view key =
        static_cast<size_t>(a_) < l.size() ? l.substr(static_cast<size_t>(a_), static_cast<size_t>(b_ - a_))
                                           : std::string_view{};
    // k is the record's index from 0, and the count already includes this record.
    const std::int64_t k = r_.records++;
    if (mode_ == Mode::half) {
        // Until the start is found every stamp must be readable. After that, records are only
        // counted until the wanted one. With a start at record 100 and half equal to 50, record
        // 150 is taken.
        if (half_start_ < 0) {
            const Stamp st = stamp_or_error(key);
            if (st.year == half_.year && st.month == half_.month && st.day == half_.day &&
                st.time_of_day() >= half_.seconds)
                half_start_ = k;
        }
        if (half_start_ >= 0 && k == half_start_ + half_.half) {
            r_.half_record = k;
            r_.half_stamp = stamp_or_error(key);
            phase_ = Phase::done;
        }
        return;
    }
    // Stamps compared as bytes, which orders the stamps of one layout as times; each one found less
    // than the one before is checked on the stamps read (finish).
    if (k == 0) {
        first_key_.assign(key);
    } else if (key < std::string_view(prev_)) {
        // Both stamps are kept because prev_ is overwritten below, and back_at_ holds the index of
        // the later record at the same position.
        backs_.emplace_back(prev_, key);
        back_at_.push_back(k);
    }
    prev_.assign(key);
}

ScanResult L1Scan::finish() {
    if (!pending_.empty() && phase_ != Phase::done) {
        const std::string last = std::move(pending_);
        pending_.clear();
        line(last);
    }
    switch (phase_) {
        case Phase::mandatory_marker: throw ScanError("no START MANDATORY_PARAMETERS line");
        case Phase::mandatory: throw ScanError("the file ends inside the mandatory parameters");
        case Phase::constant_marker: throw ScanError("no START CONSTANT_DATA line");
        case Phase::indexed_marker: throw ScanError("no START INDEXED_DATA line");
        default: break;
    }
    // Only the full mode goes on to the time range. In the other two modes the result was filled
    // while the lines came in.
    if (mode_ == Mode::header_only) return r_;
    if (mode_ == Mode::half) {
        if (r_.half_record < 0)
            throw ScanError("no record " + std::to_string(half_.half) + " records after the first run's start");
        return r_;
    }
    if (r_.records == 0) throw ScanError("no indexed-data record");
    r_.first = stamp_or_error(first_key_);
    r_.earliest = r_.first;
    std::optional<Stamp> latest;
    // Keeps the greatest stamp seen and ignores those that could not be read.
    const auto later = [&](const std::optional<Stamp>& s) {
        if (s && (!latest || latest->earlier_than(*s))) latest = s;
    };
    // Between two kept steps the bytes never decrease, so the latest time is sought only at the
    // end of each run, and the last record closes the final one. For 10:00, 10:05, 10:02, 10:04
    // the only pair is 10:05 and 10:02, which gives latest 10:05, earliest 10:00 and last 10:04.
    for (size_t i = 0; i < backs_.size(); ++i) {
        const auto before = parse_stamp(backs_[i].first), after = parse_stamp(backs_[i].second);
        later(before);
        // A step back in bytes that is none in time (stamps of two layouts, a stamp that does not read)
        // is not one.
        if (before && after && after->earlier_than(*before)) {
            if (r_.steps_back++ == 0) r_.first_step_back = back_at_[i];
            if (after->earlier_than(r_.earliest)) r_.earliest = *after;
        }
    }
    const auto last = parse_stamp(prev_);
    later(last);
    r_.latest = latest ? *latest : r_.first;
    // An unreadable last stamp does not fail the scan; the latest readable one stands in for it.
    r_.last = last ? *last : r_.latest;
    return r_;
}

}  // namespace rw_kfflib
