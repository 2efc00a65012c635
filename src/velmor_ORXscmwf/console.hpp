// Console pieces shared by the program's routines (not installed).
#pragma once

#include <string_view>

namespace velmor::detail {

// The separator line between the parts of the console trail (written
// list-directed, so it appears after one blank).
inline constexpr std::string_view sep72 =
    "------------------------------------------------------------------------";
static_assert(sep72.size() == 72);

}  // namespace velmor::detail
