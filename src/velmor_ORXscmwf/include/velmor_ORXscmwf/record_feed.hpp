// The records of the L1 file read a few windows ahead while the engine's
// thread works on the window before: a thread of its own reads the lines of
// each window (its records, up to an end marker or the end of the file) and a
// few threads decode them, window by window side by side. The window reader
// (r_window) takes the records as it would have read them, in order, with an
// end marker of the data and a bad record (its fatal diagnostic, naming the
// line) at the record where the reading met them. The reading stops at the
// end of the file or a failure of the file; what was read or decoded past
// the last window taken is never used.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "rw_kfflib/rw_kfflib.hpp"
#include "rwvelmorlib/anomaly.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "velmor_ORXscmwf/run_state.hpp"

namespace velmor {

class RecordFeed {
public:
    // Windows of nbp records of `unit` in the layout `rec`, time stamps of
    // `stamp_len` characters, decoded by `decoders` threads. Reading starts
    // at once, from where unit is.
    RecordFeed(textfields::TextReader& unit, const rw_kfflib::RecordLayout& rec, int nbp, int stamp_len,
               int decoders = 1);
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

    // The time stamp k of the window last taken, decoded (utilitylib::
    // decode_datisos) into d; false when it could not be (the caller decodes
    // it, to meet the failure itself).
    bool stamp(int k, DateFields& d) const {
        const std::size_t i = static_cast<std::size_t>(k);
        if (i >= stamp_ok_.size() || !stamp_ok_[i]) return false;
        d = stamps_[i];
        return true;
    }

    // Whether to read ahead: on more than one core, and windows small enough
    // that a few more of them cost little memory.
    static bool worthwhile(int nbp);
    // Threads that decode windows of nbp records (0: of any size): one, or
    // a few on a machine of several cores where the windows are small; more
    // where the chain has more than four threads on a machine of many cores.
    static int decoders_for(int nbp, int chain_threads = 1);

private:
    struct Block {
        // The lines of the window's records as read, one after the other
        // (line k ends at ends[k]), the first at line first_line of the file.
        std::string text;
        std::vector<std::size_t> ends;
        long long first_line = 0;
        rwvelmorlib::Anomaly end = rwvelmorlib::Anomaly::none;   // what stopped it short
        std::optional<textfields::RunEnd> read_fault;            // a failure of the file after the lines
        // The records decoded.
        std::vector<textfields::FixedText> datim;
        std::vector<double> sph;
        std::vector<float> x, y, z, fe;
        int n = 0;                                               // records decoded
        std::vector<DateFields> stamps;                          // their time stamps decoded,
        std::vector<unsigned char> stamp_ok;                     // where they could be
        std::optional<textfields::RunEnd> fault;                 // a bad record at n
        bool decoded = false;
    };

    // Stops the threads made and waits for them.
    void stop_threads();
    void read_blocks();
    // The lines of the next window into b, up to an end marker or the end of the file.
    void read_lines(Block& b);
    // The next line of the file (one taken ahead first) and its number.
    bool next_line(std::string_view& line, long long& number);
    void decode_blocks();
    void decode(Block& b) const;
    void decode_stamps(Block& b) const;

    textfields::TextReader& unit_;
    const rw_kfflib::RecordLayout& rec_;
    const int nbp_, stamp_len_;
    const std::string name_;                // the file's, for the diagnostics of its records
    const std::size_t in_flight_;           // blocks read and not yet taken, at most
    std::mutex m_;
    std::condition_variable ready_, space_, work_;
    std::deque<Block*> queue_;              // read, in order
    std::deque<Block*> jobs_;               // read, not yet decoded
    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<Block*> spare_;
    bool stop_ = false;
    bool finished_ = false;   // the reading thread read its last block
    // Lines taken ahead of an end marker of the records' width (read next),
    // each carry_width_ characters, the next one at carry_at_, the last
    // given numbered carry_line_. The reading thread's own.
    std::string carry_;
    std::size_t carry_at_ = 0, carry_width_ = 0;
    long long carry_line_ = 0;
    // The stamps of the window last taken.
    std::vector<DateFields> stamps_;
    std::vector<unsigned char> stamp_ok_;
    std::thread reader_;
    std::vector<std::thread> decoders_;
};

}  // namespace velmor
