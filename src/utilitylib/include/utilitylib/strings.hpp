// String and file helpers for fixed-length, blank-padded texts.
// Positions are 1-based; a position or count of 0 means "none".
#pragma once

#include <string_view>

#include "textfields/fixedtext.hpp"

namespace utilitylib {

// Position of the last non-blank character (0 for an all-blank text); also returned.
int strlen(std::string_view text, int& n);
int strlen(std::string_view text);

// Number of leading blanks (the text length for an all-blank text); also returned.
int strblh(std::string_view text, int& n);
int strblh(std::string_view text);

// First position at which the whole pattern (trailing blanks included) occurs
// in the text, 0 if none.
void strpos(std::string_view text, std::string_view pattern, int& pos);
int strpos(std::string_view text, std::string_view pattern);

// Left-justifies the text in place; an all-blank text stops the run.
void strtrim(textfields::FixedText& text);

// Justifies the text in place: mode < 0 left, mode > 0 right, mode 0 centre.
// nc = number of characters from the first to the last non-blank one.
void strjust(textfields::FixedText& text, int mode, int& nc);

// str = the long + 1 characters of word starting at ipos (cut to str's length);
// str is left blank, with a report, when str or word is too short.
void strmid(std::string_view word, int ipos, int long_, textfields::FixedText& str);

// Letters a-z (A-Z) among the first n characters made upper (lower) case.
void upper_case(textfields::FixedText& text, int n);
void lower_case(textfields::FixedText& text, int n);

// Splits a path at its last "/": dir without the "/", file after it, and
// their trimmed lengths.
void basename(std::string_view path, textfields::FixedText& dir, int& ndir, textfields::FixedText& file,
              int& nfile);

// ierr = 0 if the file (name without trailing blanks) exists; 1 if not, with
// three report lines on standard output ending with the caller's message.
void veriexi(std::string_view file, std::string_view message, int& ierr);

// Rings the terminal bell (one list-directed line holding BEL).
void ringbel();

}  // namespace utilitylib
