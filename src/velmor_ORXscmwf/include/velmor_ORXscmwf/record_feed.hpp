// The records of the L1 file read and decoded a window ahead, on a thread of
// its own, while the engine's thread processes the window before: the
// window reader (r_window) takes them as it would have read them, in order,
// with an end marker of the data and a bad record (its fatal diagnostic,
// naming the line) at the record where the reading met them. The thread
// stops at the end of the file or a bad record; what it read past the last
// window taken is never used.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "rw_kfflib/rw_kfflib.hpp"
#include "rwvelmorlib/anomaly.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace velmor {

class RecordFeed {
public:
    // Windows of nbp records of `unit` in the layout `rec`, time stamps of
    // `stamp_len` characters. Reading starts at once, from where unit is.
    RecordFeed(textfields::TextReader& unit, const rw_kfflib::RecordLayout& rec, int nbp, int stamp_len);
    RecordFeed(const RecordFeed&) = delete;
    RecordFeed& operator=(const RecordFeed&) = delete;
    ~RecordFeed();

    // The next window's records into the arrays (nbp each), as the reading
    // loop of read_window fills them: `none` when all nbp are there, else the
    // end marker met (end_of_file, end_data, ...) with the records before it
    // filled; a bad record is thrown as its fatal condition. feread: the rate
    // of the last record decoded.
    rwvelmorlib::Anomaly next(std::span<textfields::FixedText> datim, std::span<double> sph, std::span<float> x,
                              std::span<float> y, std::span<float> z, float& feread);

    // Whether to read ahead: on more than one core, and windows small enough
    // that two more of them cost little memory.
    static bool worthwhile(int nbp);

private:
    struct Block {
        std::vector<textfields::FixedText> datim;
        std::vector<double> sph;
        std::vector<float> x, y, z, fe;
        int n = 0;                                               // records decoded
        rwvelmorlib::Anomaly end = rwvelmorlib::Anomaly::none;   // what stopped it short
        std::optional<textfields::RunEnd> fault;                 // a bad record at n
    };
    static constexpr std::size_t queued = 2;

    void read_blocks();

    textfields::TextReader& unit_;
    const rw_kfflib::RecordLayout& rec_;
    const int nbp_, stamp_len_;
    std::mutex m_;
    std::condition_variable ready_, space_;
    std::deque<Block> queue_;
    std::vector<Block> spare_;
    bool stop_ = false;
    bool finished_ = false;   // the thread read its last block
    std::thread thread_;
};

}  // namespace velmor
