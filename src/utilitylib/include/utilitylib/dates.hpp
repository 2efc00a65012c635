// Date and time library: ISO date-time texts, calendar arithmetic, day and
// second counts, interactive date and time entry.
//
// ISO texts are fixed-column: YYYY-MM-DDThh:mm:ss.ffffffZ, YYYY-MM-DDThh:mm:ssZ
// or YYYY-MM-DDZ. Day counts: nJul50 = days since 1950-01-01 (day 0),
// nJul00 = days since 2000-01-01 (= nJul50 - 18262).
#pragma once

#include <string_view>

#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"

namespace utilitylib {

// ------------------------------------------------------------ decoding ---

// Decodes an ISO text; frac is set only when the text carries a fraction of
// second (left unchanged otherwise). A malformed text stops the run.
void decode_datisos(std::string_view text, int& iyear, int& imonth, int& iday, int& ih, int& im, int& is,
                    double& frac);
// The date and the whole seconds of an ISO text in its plain form: digits
// where the digits go, "-", "-", "T", ":", ":", then "Z" or "." with one or
// more digits and "Z". decode_datisos gives the same fields for such a text,
// and a fraction in [0, 1]. False, with nothing set, for any other text.
bool plain_datisos(std::string_view text, int& iyear, int& imonth, int& iday, int& ih, int& im, int& is);
// Same, with the fraction as integer milliseconds and microseconds (0 when absent).
void decode_datiso(std::string_view text, int& iyear, int& imonth, int& iday, int& ih, int& im, int& is,
                   int& ims, int& imicro);
// Builds the read format for a line of blank-separated numbers, e.g.
// "  10.0   1.5E-02   45.2" -> "(1F6.1,1E10.1,1F7.1)".
void coforstr(std::string_view line, textfields::FixedText& format);
// Copies text into out with its first "T" and first "Z" blanked.
void clean_datiso(std::string_view text, textfields::FixedText& out);

// ------------------------------------------------------------ calendar ---

void coleapyear(int iyear, int& leap);                          // leap = 1 or 0 (years >= 1900)
void codoty(int imonth, int iday, int iyear, int& idoy);        // day of year
void cdatdoty(int idoy, int iyear, int& imonth, int& iday);     // date of a day of year
void cojd50(int iyear, int imonth, int iday, int& njul50);      // days since 1950-01-01
void cojd00(int iyear, int imonth, int iday, int& njul00);      // days since 2000-01-01
void cdatjd50(int njul50, int& iyear, int& imonth, int& iday);  // date of a day since 1950 (to 3000)
void comilday(int ih, int im, int is, int ims, int& msday);     // milliseconds of the day
void comildayinv(int msday, int& ih, int& im, int& is, int& ims);

// ------------------------------------------------------- second counts ---

void codecsec(int njul, int ih, int im, int is, int ims, int imicro, float& sec);
void codecsecdbl(int njul, int ih, int im, int is, int ims, int imicro, double& sec);
void codecsecinv(float sec, int& njul, int& ih, int& im, int& is, int& ims, int& imicro);
void codecsecdblinv(double sec, int& njul, int& ih, int& im, int& is, int& ims, int& imicro);

// ------------------------------------------------------------ encoding ---

// YYYY-MM-DDThh:mm:ss.mmmuuuZ (imicro >= 0, text of 27 or more) or
// YYYY-MM-DDThh:mm:ss.mmmZ (imicro < 0, text of 24 or more), rest blank.
void encode_datiso(int iyear, int imonth, int iday, int ih, int im, int is, int ims, int imicro,
                   textfields::FixedText& text);
// The same with "T" and "Z" blanked.
void encode_datpat(int iyear, int imonth, int iday, int ih, int im, int is, int ims, int imicro,
                   textfields::FixedText& text);

// text_out = text_in + dsec seconds.
void addsec_datiso(std::string_view text_in, float dsec, textfields::FixedText& text_out);
void addsecdbl_datiso(std::string_view text_in, double dsec, textfields::FixedText& text_out);
// diff = text2 - text1, in seconds.
void compar_datiso(std::string_view text1, std::string_view text2, double& diff);
// Current local date and time.
void gdatime(int& iyear, int& imonth, int& iday, int& ih, int& im, int& is);

// ------------------------------------------------ interactive entry ---

// Ask on standard output, read list-directed from standard input, ask again
// until the answer is valid.
void read_date(std::string_view prompt, int& iday, int& imonth, int& iyear);
void read_time(std::string_view prompt, int& ih, int& im, int& is);
// The same, taking the answers from any line source (a file of answers).
void read_date(std::string_view prompt, int& iday, int& imonth, int& iyear, textfields::LineSource& answers);
void read_time(std::string_view prompt, int& ih, int& im, int& is, textfields::LineSource& answers);

}  // namespace utilitylib
