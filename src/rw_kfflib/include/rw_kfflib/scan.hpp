// A forward scan of an L1 file that its caller feeds block by block (the
// caller reads the file once and may hash the same blocks on the way): the
// header names a run needs and the calibration file they name, the first,
// last, earliest and latest record time stamps, the steps back, the record
// count, whether an end marker closed the records, and, when asked, the record
// half a window after a start. The layout is the readers' own: the START
// markers, the mandatory parameter lines (the table of rkff_header), the
// stamp columns the record format gives and the end markers.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rw_kfflib {

// The file cannot give what the scan is asked; the text says why.
class ScanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A record time stamp: YYYY-MM-DDThh:mm:ss[.digits]Z at the start of the text
// (leading and trailing white space dropped), the date a calendar date; the
// hours, minutes and seconds are taken as written.
struct Stamp {
    std::string text;     // the stamp as matched
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string digits;   // of the fraction, as written

    // Days since 1970-01-01 and seconds of the day, then the fraction: orders stamps as times.
    bool earlier_than(const Stamp& o) const;
    // The time of day in double precision, as the program's positioning computes it.
    double time_of_day() const;
};
std::optional<Stamp> parse_stamp(std::string_view text);

// Columns [first, end) from 0 of the time stamp in a record line: where the
// record readers place the first field of the format, which must be a text
// (A) field; one without a width takes the 29 characters of a stamp.
std::pair<int, int> stamp_columns(std::string_view dataformat);

// The name of the calibration file a run opens in the calibration directory
// for the header's mission, experiment name (as read, trailing blanks cut)
// and satellite number: MISSION_EXPENAMEn.cal.
std::string calibration_name(std::string_view mission, std::string_view expename, int satnum);

// The record half a window on: the first record dated year-month-day whose
// time of day is at or after `seconds`, then `half` records further.
struct HalfRequest {
    int year = 0, month = 0, day = 0;
    double seconds = 0.0;
    std::int64_t half = 0;
};

struct ScanResult {
    std::string mission, expename, dataformat;   // the header's texts, trailing blanks cut
    int satnum = 0;
    std::string calibration_name;
    std::string sampling_frequency;              // the header's SAMPLING_FREQUENCY text (the records carry the rate used)
    // The rest once the records were read (header_only: left empty).
    Stamp first, last, earliest, latest;   // last: of the last record (latest when its stamp does not read)
    std::int64_t records = 0;
    std::int64_t steps_back = 0;          // records whose stamp is earlier than the one before
    std::int64_t first_step_back = -1;    // index of the first of them from 0; -1: none
    bool ended = false;                   // an end marker closed the records (else the end of the file)
    std::int64_t half_record = -1;        // with a HalfRequest: the record found, and its stamp
    Stamp half_stamp;
};

class L1Scan {
public:
    enum class Mode {
        whole,        // the header and every record
        header_only,  // the mandatory parameters only
        half,         // the records up to the one a HalfRequest asks for
    };
    explicit L1Scan(Mode mode = Mode::whole, HalfRequest half = {});

    // The next bytes of the file. Returns false once the scan needs no more
    // (what it was asked is read, or the records ended).
    bool feed(std::string_view block);
    // The end of the file: what was found. ScanError when it cannot give what
    // it was asked.
    ScanResult finish();

private:
    enum class Phase { mandatory_marker, mandatory, constant_marker, indexed_marker, column_line, records, done };
    void line(std::string_view l);   // one line, its "\n" included when it has one
    void record(std::string_view l);
    void header_done();

    Mode mode_;
    HalfRequest half_;
    Phase phase_ = Phase::mandatory_marker;
    std::string pending_;            // a line cut by the end of a block
    std::vector<std::string> params_;
    ScanResult r_;
    int a_ = 0, b_ = 0;              // the stamp's columns
    std::string first_key_, prev_;   // the first and the latest record's stamp bytes
    std::vector<std::pair<std::string, std::string>> backs_;   // (before, after) of each byte-wise step back
    std::vector<std::int64_t> back_at_;
    std::int64_t half_start_ = -1;
};

}  // namespace rw_kfflib
