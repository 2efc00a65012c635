// The input rules of a real field, in one place: the formatted reader, the
// list-directed reader, the record decoder of the L1 file and the date
// decoder all convert their real fields through these functions.
//
// A field holds, blanks (and tabs) ignored anywhere: an optional sign, digits
// with at most one point, then an optional exponent (a letter E, D or Q in
// either case with an optional sign, or a sign alone) with at least one
// digit. Without a point, the last d digits are decimals (d <= 0: none). An
// all-blank field, or one without digits before its exponent, is zero. The
// non-finite forms INF, INFINITY and NAN (any case, signed) read as such.
#pragma once

#include <string_view>

namespace textfields {

// Correctly rounded value of the field; false when it is not a real field.
// One pass over the text: the significant digits and the power of ten give
// an exact double operation whenever both are exact (up to 2^53 and 10^22);
// a single-precision result is then the rounding of that double, except when
// it lies exactly halfway between two floats, where the double rounding could
// go the wrong way. Those cases and longer texts go through the decimal text.
bool read_real_field(std::string_view field, int d, float& v);
bool read_real_field(std::string_view field, int d, double& v);

// The same rules, always converted through the decimal text (never the
// exact shortcut): the reference the fast conversion is checked against.
bool read_real_field_by_text(std::string_view field, int d, float& v);
bool read_real_field_by_text(std::string_view field, int d, double& v);

// The one shape an E14.5 editor writes a finite value in, decoded without a
// general scan: two blanks, a blank or a minus, "0.", five digits, "E", a sign
// and two digits. False for any other text, and for the few values it leaves
// to read_real_field (a power of ten past 10^22, a double halfway between two
// floats); where it answers, the value is read_real_field's.
bool read_e14_5(std::string_view field, float& v);

}  // namespace textfields
