// The result file velmor.resu: writer (file header, window headers, panels,
// end line) and reader (file header, then one window with its panels per call).
//
// The writers append complete lines to the result file the caller created
// (TextWriter::create_or_fatal) and keeps open for the run. The readers read
// sequentially from the reader the caller opened on a result file.
#pragma once

#include <span>
#include <string_view>

#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"

namespace rwvelmorlib {

// ------------------------------------------------------------- writing ---

// File header, from "START OF FILE HEADER" to "END OF FILE HEADER".
// Title, project, experiment, spacecraft identifier and the two paths are
// written without trailing blanks; field nature and bit rate at full length.
// The spacecraft number chooses the label of the two angles (below 5: spin
// axis right ascension and declination; 5 or more: geographic longitude and
// latitude). iselpa: the seven panel-selection flags.
void wheavelmor(textfields::TextWriter& unit, int ikds, std::string_view title, std::string_view project,
                std::string_view experiment, std::string_view scid, int scnum, std::string_view fieldnat,
                std::string_view pathn1, std::string_view pathcal, int iday, int imonth, int iyear, int ih,
                int im, int is, float dur, int nbp, float fdet, int nlis, float fc, float fmin, float fmax,
                std::span<const int> iselpa, int nbpan, int nbseq, std::string_view bitrate, float fe,
                float fspin, float ang1, float ang2);

// Window header. njul00: days since 1 January 2000 (negative before 2000,
// then written as days since 1 January 1950). datim: time tag, written full.
void wshevelmor(textfields::TextWriter& unit, int iseq, int njul00, int iday, int imonth, int iyear, int iano,
                int ih, int im, int is, int ims, int imicro, std::string_view datim);

// One panel of the current window, written only when iselpa(istep) is not 0
// (istep counts from 1). Panels are numbered 1, 2, ... within a window in the
// order they are written. x, y, z hold at least n values each.
void wspavelmor(textfields::TextWriter& unit, std::span<const int> iselpa, int iseq, int istep,
                std::string_view title, float dt, int ncurv, int n, std::span<const float> x,
                std::span<const float> y, std::span<const float> z);

// The end line "END OF FILE".
void weofvelmor(textfields::TextWriter& unit);

// Forgets the panel counter of wspavelmor (window and number of the last
// panel written), as at the start of a run. For callers that write a second
// file in the same process, and for tests.
void reset_wspavelmor();

// ------------------------------------------------------------- reading ---

// Reads the file header written by wheavelmor, returns its values (same
// order and meaning as wheavelmor) and echoes them on standard output.
// A file whose first line is not "START OF FILE HEADER" stops the run.
// iselpa receives up to seven flags.
void rheavelmor(textfields::TextReader& unit, int& ikds, textfields::FixedText& title,
                textfields::FixedText& project, textfields::FixedText& experiment, textfields::FixedText& scid,
                int& scnum, textfields::FixedText& fieldnat, textfields::FixedText& pathn1,
                textfields::FixedText& pathcal, int& iday, int& imonth, int& iyear, int& ih, int& im, int& is,
                float& dur, int& nbp, float& fdet, int& nlis, float& fc, float& fmin, float& fmax,
                std::span<int> iselpa, int& nbpan, int& nbseq, textfields::FixedText& bitrate, float& fe,
                float& fspin, float& ang1, float& ang2);

// Reads the next window and its nbpan panels. iseq: the window number the
// caller expects (from 1; window 1 sets the time origin of the gap check).
// val holds the curves as (curve 1..3, panel 1..npdim, point): value (c, k, i)
// is val[(c-1) + 3*(k-1) + 3*npdim*(i-1)]. titles, ncurv, npts, dtres, istep
// receive one entry per panel. igap: windows missing before this one
// (negative when time goes backwards). ieof: 1 when the file ended before a
// window (nothing else is set then), else 0.
void rseqvelmor(textfields::TextReader& unit, int iseq, int& njul, int& iday, int& imonth, int& iyear, int& ih,
                int& im, int& is, int& ims, int& imicro, std::span<float> val, int npdim, int nbpan,
                std::span<textfields::FixedText> titles, std::span<int> ncurv, std::span<int> npts,
                std::span<float> dtres, std::span<int> istep, int& igap, int& iano, int& ieof);

}  // namespace rwvelmorlib
