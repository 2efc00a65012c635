// Editing of one value into a field and conversion of one field into a value
// (internal to the text-field library).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "textfields/layout.hpp"

namespace textfields::detail {

// Output editing. Each appends exactly it.w characters to `out`
// (asterisks when the value does not fit).
void edit_int(std::string& out, std::int64_t v, const LayoutItem& it);
void edit_real(std::string& out, double v, const LayoutItem& it);   // F, E, D, G
void edit_text(std::string& out, std::string_view v, const LayoutItem& it);
void edit_logical(std::string& out, bool v, int w);

// Input conversion of a field (blanks ignored). False on a conversion error.
bool scan_int(std::string_view field, std::int32_t& v);
// d: decimals for the implied point (-1: no implied point).
bool scan_double(std::string_view field, int d, double& v);
bool scan_float(std::string_view field, int d, float& v);
bool scan_logical(std::string_view field, bool& v);

}  // namespace textfields::detail
