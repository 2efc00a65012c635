// Narrowest readable layout texts for one number, their parts, and writing a
// number with them.
#pragma once

#include <string_view>

#include "textfields/fixedtext.hpp"

namespace utilitylib {

// Layout ("(f7.3)", "(e12.6)", ...) for writing the real x. The layout text
// must hold at least 8 characters, otherwise the run stops.
void cbestfor(float x, textfields::FixedText& layout);

// Layout ("(i5)") for writing the integer n. Same length rule.
void cbestfori(int n, textfields::FixedText& layout);

// Builds "(" letter w ")" for the letter "i", "(" letter w "." d ")" otherwise.
// Only the first character of `letter` is used. Same length rule.
void uencfor(textfields::FixedText& layout, std::string_view letter, int w, int d);

// Takes apart a layout built by uencfor (its first 8 characters): letter, w, d.
// Outputs that no recognised shape sets are left unchanged.
void udecfor(std::string_view layout, textfields::FixedText& letter, int& w, int& d);

// Writes n into text, right-justified in a width chosen by thresholds;
// nlen = position of the last non-blank character of text.
void int_to_char(int n, textfields::FixedText& text, int& nlen);

// Writes x into text with the layout of cbestfor; nlen as above.
void real_to_string(float x, textfields::FixedText& text, int& nlen);

}  // namespace utilitylib
