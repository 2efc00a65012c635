// Readers of the L1 waveform file (KFF layout): header, constant data,
// positioning at a date-time, bulk indexed-data reader, and the record-format
// helpers shared with the program's window reader.
//
// All readers take the one sequential reader of the L1 file and go strictly
// forward (the positioning steps back one line before it returns). Lines are
// cut after column 255; a carriage return ending a line is not part of it.
// Any read failure (end of file inside the header, letters in a numeric
// field, ...) ends the run with the text reader's fatal diagnostic naming the
// L1 file.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"

namespace rw_kfflib {

// ------------------------------------------------------- record format ---

// One field of an indexed-data record, resolved to fixed columns of the line.
struct RecordField {
    textfields::LayoutItem::Kind kind = textfields::LayoutItem::A;
    int col = 0;      // first column, 0-based
    int w = 0;        // width; for A without width: 0 (the receiving text's length)
    int d = 0;        // decimals of a real field
};

// The record format of an L1 file parsed once: the layout and the columns of
// the six fields a record carries (time stamp text, sampling frequency, spin
// phase, X, Y, Z).
struct RecordLayout {
    std::string source;              // the format text without trailing blanks
    textfields::Layout layout;       // parsed form, for the general reader
    std::array<RecordField, 6> fields{};
};

// Checks that a parsed layout delivers, on one line, a text field followed by
// five real fields (F, E, D or G); descriptors after the sixth field are not
// looked at. On success fills `fields` and returns true; otherwise returns
// false with a reason in `why` (when given).
bool check_record_layout(const textfields::Layout& layout, std::array<RecordField, 6>& fields,
                         std::string* why = nullptr);

// The record format `dataformat`, parsed and checked on first use and cached
// by its text: later calls with the same text return the same object without
// parsing again. A text that cannot be parsed or fails the check ends the run
// with a fatal diagnostic naming the format and `file` (the L1 file).
const RecordLayout& record_layout(std::string_view dataformat, std::string_view file);

// True when the line ends the indexed data: "END INDEXED_DATA" in columns
// 1-16, "END DATA" in columns 1-8, or "END KESTAL_FORMAT_FILE" in columns 1-22
// with column 23 blank (or absent) when `kestal_col23_blank` is true, whatever
// follows when it is false.
bool is_end_marker(std::string_view line, bool kestal_col23_blank = true);

// Applies a record layout to one record line (already cut at 255 columns and
// without its line end). The time stamp text follows the A-field rules for
// the receiving text's declared length. Returns ok, or conversion_error for a
// field the layout cannot convert (the caller decides what that means;
// `unit`-based readers make it fatal).
textfields::IoStatus decode_record(const RecordLayout& rl, std::string_view line, textfields::FixedText& datim,
                                   float& fe, double& sph, float& x, float& y, float& z);
// Same for all six fields with a single-precision spin phase.
textfields::IoStatus decode_record(const RecordLayout& rl, std::string_view line, textfields::FixedText& datim,
                                   float& fe, float& sph, float& x, float& y, float& z);
// First three fields only (time stamp, sampling frequency, spin phase).
textfields::IoStatus decode_record(const RecordLayout& rl, std::string_view line, textfields::FixedText& datim,
                                   float& fe, float& sph);

// The time stamp text of a record line as decode_record stores it in `buf`
// (the A-field rules for buf's declared length): a view into the line when
// its columns are there as they are, else buf, filled.
std::string_view record_stamp(const RecordLayout& rl, std::string_view line, textfields::FixedText& buf);

// A record whose sampling frequency, spin phase or component (X, Y, Z;
// `ncomp` of them, 0 to 3) is not finite is refused as an unreadable record
// is: the fatal diagnostic names the value, the field and the line of `unit`.
void require_finite_record(const textfields::LineSource& unit, float fe, double sph, const float* xyz = nullptr,
                           int ncomp = 0);

// Reads the next line of the L1 file for the record readers: cut at 255
// columns, trailing carriage return removed. False at the end of the file.
bool next_record_line(textfields::TextReader& unit, std::string_view& line);

// -------------------------------------------------------------- readers ---

// The values of the L1 header the program uses, at their field lengths.
// ipar17 and ipar34 are the integers of parameter lines 17 and 34.
struct KffHeader {
    textfields::FixedText fileid{32}, credate{32}, mission{32}, satname{32};
    int satnum = 0;
    textfields::FixedText expename{32}, expemode{32}, mea_type{32}, datalabel{32}, dataunits{32}, datacoord{32};
    int ipar17 = 0, ipar34 = 0;
    textfields::FixedText dataformat{64}, subtitle{64};
};

// Reads the header of the L1 file, from before "START MANDATORY_PARAMETERS"
// up to and including "START CONSTANT_DATA", into h, and echoes it on
// standard output.
void rkff_header(textfields::TextReader& unit, KffHeader& h);

// Positional form of the same. Text outputs are fields of 32 characters (64 for dataformat and subtitle):
// a longer caller text gets only its first 32 (64) characters written, the
// rest is kept; a shorter one receives the value cut.
void rkff_header(textfields::TextReader& unit, textfields::FixedText& fileid, textfields::FixedText& credate,
                 textfields::FixedText& mission, textfields::FixedText& satname, int& satnum,
                 textfields::FixedText& expename, textfields::FixedText& expemode, textfields::FixedText& mea_type,
                 textfields::FixedText& datalabel, textfields::FixedText& dataunits,
                 textfields::FixedText& datacoord, int& ipar17, int& ipar34, textfields::FixedText& dataformat,
                 textfields::FixedText& subtitle);

// Reads the constant data (up to 100 entries; the arrays hold 100) and skips
// to the first indexed-data record. More than 100 entries stops the run.
void read_kff_con_data(textfields::TextReader& unit, int& nbcon, std::span<textfields::FixedText> timecon,
                       std::span<double> spinper, std::span<float> spinra, std::span<float> spinde);

// Moves forward to the first record of the asked day at or after the asked
// time of day, and steps back so that the next line read is that record.
// No such record before the end of the data stops the run.
void read_kff_posit(textfields::TextReader& unit, int year, int month, int day, int hour, int minute,
                    double seconds, double& secpo, textfields::FixedText& datimpo, float& fepo, float& sphpo,
                    std::string_view dataformat);

// Reads up to nbvec records (nbvec becomes the number read) into times,
// fe, sph and comp (X, Y, Z of record i at comp[3i .. 3i+2]) and reports the
// first and last time stamps. Records beyond the arrays' capacity are not read.
void read_kff_ind_data(textfields::TextReader& unit, int& nbvec, std::string_view dataformat,
                       std::span<textfields::FixedText> times, std::span<float> fe, std::span<float> sph,
                       std::span<float> comp);

// Panel selection from a text: "*" selects all n panels; otherwise numbers
// followed by a comma or blank among the first nchar characters. Fields that
// are empty or name no panel 1..n are ignored. count = number of flags set.
void calpan(std::string_view text, int nchar, std::span<int> sel, int n, int& count);

// True when none of sel(istep+1) .. sel(n) (1-based) is set, or istep+1 > n.
bool endstep(int istep, std::span<const int> sel, int n);

}  // namespace rw_kfflib
