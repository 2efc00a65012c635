#include "velmor_ORXscmwf/record_feed.hpp"

#include <algorithm>
#include <exception>
#include <cstring>
#include <new>

#include "machine.hpp"
#include "utilitylib/dates.hpp"

namespace velmor {

using rwvelmorlib::Anomaly;
using textfields::IoStatus;

namespace {

// A line of the file, for the diagnostics of a record decoded away from the
// reader: its name and the line's number.
class LineOf : public textfields::LineSource {
public:
    LineOf(std::string_view name, long long line) : name_(name), line_(line) {}
    bool next_line(std::string_view&) override { return false; }
    std::string_view name() const override { return name_; }
    long long line_number() const override { return line_; }

private:
    std::string_view name_;
    long long line_;
};

textfields::RunEnd out_of_memory() {
    textfields::RunEnd e;
    e.kind = textfields::RunEnd::Kind::fatal;
    e.condition = "out of memory";
    e.text = "velmor: fatal: out of memory";
    return e;
}

// Windows of at most this many records are decoded by several threads; the
// blocks in flight (twice the decoders, and two) then stay within about 20 MB
// (4 MB for windows of 2048). Larger windows have one decoder and three
// blocks.
constexpr int small_window = 8192;
// Where the chain has more than four threads on a machine of many cores,
// windows of at most this many records have six decoders, which keep pace
// with six threads of the chain (fourteen blocks: about 11 MB at 4096
// records, 3 MB at 2048).
constexpr int six_decoder_window = 4096;
constexpr int many_cpus = 12;

}  // namespace

RecordFeed::RecordFeed(textfields::TextReader& unit, const rw_kfflib::RecordLayout& rec, int nbp, int stamp_len,
                       int decoders)
    : unit_(unit),
      rec_(rec),
      nbp_(nbp),
      stamp_len_(stamp_len),
      name_(unit.name()),
      in_flight_(decoders > 1 ? 2 * static_cast<std::size_t>(decoders) + 2 : 3) {
    for (std::size_t k = 0; k < in_flight_; ++k) {
        blocks_.push_back(std::make_unique<Block>());
        spare_.push_back(blocks_.back().get());
    }
    try {
        reader_ = std::thread([this] { read_blocks(); });
        for (int k = 0; k < std::max(decoders, 1); ++k) decoders_.emplace_back([this] { decode_blocks(); });
    } catch (...) {
        stop_threads();
        throw;
    }
}

RecordFeed::~RecordFeed() { stop_threads(); }

void RecordFeed::stop_threads() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    space_.notify_all();
    work_.notify_all();
    if (reader_.joinable()) reader_.join();
    for (std::thread& t : decoders_) t.join();
}

bool RecordFeed::worthwhile(int nbp) { return nbp > 0 && nbp <= (1 << 16) && detail::available_cpus() > 1; }

int RecordFeed::decoders_for(int nbp, int chain_threads) {
    const int cpus = detail::available_cpus();
    if (nbp > small_window || cpus < 4) return 1;
    if (chain_threads > 4 && cpus >= many_cpus && nbp <= six_decoder_window) return 6;
    return cpus < 8 ? 2 : 4;
}

void RecordFeed::read_blocks() {
    // A failure of the file is caught here and handed over with the block.
    textfields::RunScope scope;
    struct Finish {
        RecordFeed* f;
        ~Finish() {
            {
                std::lock_guard<std::mutex> lock(f->m_);
                f->finished_ = true;
            }
            f->ready_.notify_all();
        }
    } finish{this};
    const std::size_t n = static_cast<std::size_t>(nbp_);
    for (bool last = false; !last;) {
        Block* b = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_);
            space_.wait(lock, [this] { return stop_ || !spare_.empty(); });
            if (stop_) return;
            b = spare_.back();
            spare_.pop_back();
        }
        b->text.clear();
        b->ends.clear();
        b->first_line = 0;
        b->end = Anomaly::none;
        b->read_fault.reset();
        b->fault.reset();
        b->n = 0;
        b->decoded = false;
        try {
            b->ends.reserve(n);
            read_lines(*b);
        } catch (const textfields::RunEnd& e) {
            b->read_fault = e;
        } catch (const std::bad_alloc&) {
            b->read_fault = out_of_memory();
        }
        // The reading goes on after an end marker (the loop takes the next window after it); the end
        // of the file and a failure of it end it.
        last = b->end == Anomaly::end_of_file || b->read_fault.has_value();
        {
            std::lock_guard<std::mutex> lock(m_);
            queue_.push_back(b);
            jobs_.push_back(b);
        }
        work_.notify_one();
    }
}

namespace {

// The end marker a line is, or none.
Anomaly end_marker(std::string_view line) {
    if (line.substr(0, 16) == "END INDEXED_DATA") return Anomaly::end_indexed_data;
    if (line.substr(0, 8) == "END DATA") return Anomaly::end_data;
    if (line.substr(0, 22) == "END KESTAL_FORMAT_FILE") return Anomaly::end_format_file;
    return Anomaly::none;
}

}  // namespace

bool RecordFeed::next_line(std::string_view& line, long long& number) {
    if (carry_at_ < carry_.size()) {
        line = std::string_view(carry_).substr(carry_at_, carry_width_);
        carry_at_ += carry_width_;
        number = ++carry_line_;
        return true;
    }
    if (!rw_kfflib::next_record_line(unit_, line)) return false;
    number = unit_.line_number();
    return true;
}

void RecordFeed::read_lines(Block& b) {
    const std::size_t n = static_cast<std::size_t>(nbp_);
    for (std::size_t i = 0; i < n;) {
        std::string_view line;
        long long number = 0;
        if (!next_line(line, number)) {
            b.end = Anomaly::end_of_file;
            return;
        }
        if ((b.end = end_marker(line)) != Anomaly::none) return;
        if (i == 0) b.first_line = number;
        b.text.append(line);
        b.ends.push_back(b.text.size());
        ++i;
        // The lines of the same width that follow, as the reader holds them, taken at once (a line
        // next_record_line would cut or trim is not taken).
        const std::size_t width = line.size();
        if (i == n || width == 0 || carry_at_ < carry_.size()) continue;
        const std::size_t at = b.text.size();
        const std::size_t k = unit_.take_lines(width, n - i, b.text);
        for (std::size_t j = 0; j < k; ++j) {
            const std::string_view taken(b.text.data() + at + j * width, width);
            if (taken[0] == 'E' && (b.end = end_marker(taken)) != Anomaly::none) {
                // An end marker of the records' width, taken with them: the lines after it are the next
                // window's, read from here.
                carry_.assign(b.text, at + (j + 1) * width, (k - j - 1) * width);
                carry_at_ = 0;
                carry_width_ = width;
                carry_line_ = number + 1 + static_cast<long long>(j);
                b.text.resize(at + j * width);
                return;
            }
            b.ends.push_back(at + (j + 1) * width);
        }
        i += k;
    }
}

void RecordFeed::decode_blocks() {
    // A bad record's fatal condition is caught and handed over with its block.
    textfields::RunScope scope;
    // What a time stamp that cannot be decoded would print is the engine's
    // thread's to print, when it decodes the stamp itself.
    textfields::TextWriter discard_out, discard_err;
    discard_out.open_memory("standard output");
    discard_err.open_memory("standard error");
    const textfields::ConsoleScope console(discard_out, discard_err);
    for (;;) {
        Block* b = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_);
            work_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            b = jobs_.front();
            jobs_.pop_front();
        }
        try {
            decode(*b);
        } catch (const textfields::RunEnd& e) {
            b->fault = e;
        } catch (const std::bad_alloc&) {
            b->fault = out_of_memory();
        }
        decode_stamps(*b);
        discard_out.take_memory();
        discard_err.take_memory();
        {
            std::lock_guard<std::mutex> lock(m_);
            b->decoded = true;
        }
        ready_.notify_all();
    }
}

void RecordFeed::decode(Block& b) const {
    const std::size_t n = static_cast<std::size_t>(nbp_);
    if (b.datim.size() != n) {
        b.datim.assign(n, textfields::FixedText(stamp_len_));
        b.sph.resize(n);
        b.x.resize(n);
        b.y.resize(n);
        b.z.resize(n);
        b.fe.resize(n);
    }
    std::size_t from = 0;
    for (std::size_t i = 0; i < b.ends.size(); ++i) {
        const std::string_view line(b.text.data() + from, b.ends[i] - from);
        from = b.ends[i];
        b.datim[i].blank();
        b.x[i] = b.y[i] = b.z[i] = 0.0f;
        // The rate of the record as decoded so far stands when the record is bad.
        b.fe[i] = i > 0 ? b.fe[i - 1] : 0.0f;
        const LineOf at(name_, b.first_line + static_cast<long long>(i));
        const IoStatus s = rw_kfflib::decode_record(rec_, line, b.datim[i], b.fe[i], b.sph[i], b.x[i], b.y[i], b.z[i]);
        if (s != IoStatus::ok) textfields::fatal_io(s, at);
        const float xyz[3] = {b.x[i], b.y[i], b.z[i]};
        rw_kfflib::require_finite_record(at, b.fe[i], b.sph[i], xyz, 3);
        b.n = static_cast<int>(i) + 1;
    }
}

void RecordFeed::decode_stamps(Block& b) const {
    const std::size_t n = static_cast<std::size_t>(b.n);
    try {
        b.stamps.resize(n);
        b.stamp_ok.assign(n, 0);
    } catch (const std::bad_alloc&) {
        b.stamp_ok.clear();   // the engine's thread decodes them all
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        DateFields& d = b.stamps[i];
        d.frac = 0.0;
        try {
            utilitylib::decode_datisos(b.datim[i], d.iyear, d.imonth, d.iday, d.ih, d.im, d.is, d.frac);
            b.stamp_ok[i] = 1;
        } catch (...) {
            // A stop, a fatal condition or memory: met again by the engine's thread, if it comes to the stamp.
        }
    }
}

Anomaly RecordFeed::next(std::span<textfields::FixedText> datim, std::span<double> sph, std::span<float> x,
                         std::span<float> y, std::span<float> z, float& feread) {
    Block* b = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [this] { return (!queue_.empty() && queue_.front()->decoded) || (queue_.empty() && finished_); });
        // Past the end of the file (or a failure of it), as the file reads again there: its end.
        if (queue_.empty()) return Anomaly::end_of_file;
        b = queue_.front();
        queue_.pop_front();
    }
    const std::size_t n = static_cast<std::size_t>(b->n);
    std::copy_n(b->sph.begin(), n, sph.begin());
    std::copy_n(b->x.begin(), n, x.begin());
    std::copy_n(b->y.begin(), n, y.begin());
    std::copy_n(b->z.begin(), n, z.begin());
    for (std::size_t i = 0; i < n; ++i) {
        if (datim[i].len() == b->datim[i].len()) std::memcpy(datim[i].data(), b->datim[i].data(), datim[i].view().size());
        else datim[i] = b->datim[i];
    }
    // The rest as the window reader leaves it: blank stamps, zero values (the phases as they were).
    for (std::size_t i = n; i < datim.size(); ++i) {
        datim[i].blank();
        x[i] = y[i] = z[i] = 0.0f;
    }
    if (n > 0) feread = b->fe[n - 1];
    stamps_.swap(b->stamps);
    stamp_ok_.swap(b->stamp_ok);
    // A bad record comes before what stopped the reading after it.
    const Anomaly end = b->end;
    std::optional<textfields::RunEnd> fault = b->fault ? std::move(b->fault) : std::move(b->read_fault);
    {
        std::lock_guard<std::mutex> lock(m_);
        spare_.push_back(b);
    }
    space_.notify_one();
    if (fault) throw *fault;
    return end;
}

}  // namespace velmor
