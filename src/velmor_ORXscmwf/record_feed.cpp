#include "velmor_ORXscmwf/record_feed.hpp"

#include <algorithm>

namespace velmor {

using rwvelmorlib::Anomaly;
using textfields::IoStatus;

RecordFeed::RecordFeed(textfields::TextReader& unit, const rw_kfflib::RecordLayout& rec, int nbp, int stamp_len)
    : unit_(unit), rec_(rec), nbp_(nbp), stamp_len_(stamp_len) {
    thread_ = std::thread([this] { read_blocks(); });
}

RecordFeed::~RecordFeed() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    space_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool RecordFeed::worthwhile(int nbp) { return nbp > 0 && nbp <= (1 << 16) && std::thread::hardware_concurrency() > 1; }

void RecordFeed::read_blocks() {
    // A bad record's fatal condition is caught here and handed over with the block.
    textfields::RunScope scope;
    const std::size_t n = static_cast<std::size_t>(nbp_);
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
    for (bool last = false; !last;) {
        Block b;
        {
            std::unique_lock<std::mutex> lock(m_);
            space_.wait(lock, [this] { return stop_ || queue_.size() < queued; });
            if (stop_) return;
            if (!spare_.empty()) {
                b = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (b.datim.size() != n) {
            b.datim.assign(n, textfields::FixedText(stamp_len_));
            b.sph.resize(n);
            b.x.resize(n);
            b.y.resize(n);
            b.z.resize(n);
            b.fe.resize(n);
        }
        b.n = 0;
        b.end = Anomaly::none;
        b.fault.reset();
        try {
            for (std::size_t i = 0; i < n; ++i) {
                std::string_view line;
                if (!rw_kfflib::next_record_line(unit_, line)) {
                    b.end = Anomaly::end_of_file;
                    break;
                }
                if (line.substr(0, 16) == "END INDEXED_DATA") b.end = Anomaly::end_indexed_data;
                else if (line.substr(0, 8) == "END DATA") b.end = Anomaly::end_data;
                else if (line.substr(0, 22) == "END KESTAL_FORMAT_FILE") b.end = Anomaly::end_format_file;
                if (b.end != Anomaly::none) break;
                b.datim[i].blank();
                b.x[i] = b.y[i] = b.z[i] = 0.0f;
                // The rate of the record as decoded so far stands when the record is bad.
                b.fe[i] = i > 0 ? b.fe[i - 1] : 0.0f;
                const IoStatus s = rw_kfflib::decode_record(rec_, line, b.datim[i], b.fe[i], b.sph[i], b.x[i], b.y[i],
                                                            b.z[i]);
                if (s != IoStatus::ok) textfields::fatal_io(s, unit_);
                const float xyz[3] = {b.x[i], b.y[i], b.z[i]};
                rw_kfflib::require_finite_record(unit_, b.fe[i], b.sph[i], xyz, 3);
                b.n = static_cast<int>(i) + 1;
            }
        } catch (const textfields::RunEnd& e) {
            b.fault = e;
        } catch (const std::bad_alloc&) {
            textfields::RunEnd e;
            e.kind = textfields::RunEnd::Kind::fatal;
            e.condition = "out of memory";
            e.text = "velmor: fatal: out of memory";
            b.fault = e;
        }
        // The reading goes on after an end marker (the loop takes the next window after it); the end
        // of the file and a bad record end it.
        last = b.end == Anomaly::end_of_file || b.fault.has_value();
        {
            std::lock_guard<std::mutex> lock(m_);
            queue_.push_back(std::move(b));
        }
        ready_.notify_one();
    }
}

Anomaly RecordFeed::next(std::span<textfields::FixedText> datim, std::span<double> sph, std::span<float> x,
                         std::span<float> y, std::span<float> z, float& feread) {
    Block b;
    {
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [this] { return !queue_.empty() || finished_; });
        // Past the end of the file (or a bad record), as the file reads again there: its end.
        if (queue_.empty()) return Anomaly::end_of_file;
        b = std::move(queue_.front());
        queue_.pop_front();
    }
    space_.notify_one();
    const std::size_t n = static_cast<std::size_t>(b.n);
    std::copy_n(b.sph.begin(), n, sph.begin());
    std::copy_n(b.x.begin(), n, x.begin());
    std::copy_n(b.y.begin(), n, y.begin());
    std::copy_n(b.z.begin(), n, z.begin());
    for (std::size_t i = 0; i < n; ++i) datim[i] = b.datim[i];
    if (n > 0) feread = b.fe[n - 1];
    const Anomaly end = b.end;
    std::optional<textfields::RunEnd> fault = std::move(b.fault);
    {
        std::lock_guard<std::mutex> lock(m_);
        spare_.push_back(std::move(b));
    }
    if (fault) throw *fault;
    return end;
}

}  // namespace velmor
