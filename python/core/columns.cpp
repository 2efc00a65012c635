/*
 * Turns core texts into Python str and decodes numeric columns in place, so that a large array
 * needs no second copy. For times, time_units parses a CF units text into a factor and a
 * reference, the two numbers to_datetime64 takes; both give None for input outside their range,
 * leaving it to another decoder. The in-place functions demand a writeable contiguous array,
 * because they walk its memory with a plain pointer.
 */
#include "columns.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "utilitylib/command.hpp"

namespace velmor_py {

using namespace pybind11::literals;

py::str text(const std::string& s) {
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

// fill is narrowed to float for a float32 array, because the stored values have that precision:
// 0.1 as a double equals no float32. A NaN fill equals nothing, so the array stays unchanged and
// the result is 0.
std::size_t fill_to_nan(py::array a, double fill) {
    std::size_t replaced = 0;
    auto run = [&](auto* p, auto f) {
        const auto nan = std::numeric_limits<std::remove_pointer_t<decltype(p)>>::quiet_NaN();
        const py::ssize_t n = a.size();
        for (py::ssize_t i = 0; i < n; ++i)
            if (p[i] == f) {
                p[i] = nan;
                ++replaced;
            }
    };
    if (!(a.flags() & py::array::c_style) || !a.writeable())
        throw std::invalid_argument("fill_to_nan needs a writeable contiguous array");
    // equal, not is: a dtype unpickled (a dask graph run in other processes) is another object.
    if (a.dtype().equal(py::dtype::of<float>()))
        run(static_cast<float*>(a.mutable_data()), static_cast<float>(fill));
    else if (a.dtype().equal(py::dtype::of<double>()))
        run(static_cast<double*>(a.mutable_data()), fill);
    else
        throw std::invalid_argument("fill_to_nan needs a float32 or float64 array");
    return replaced;
}

py::object to_datetime64(py::array a, double ns_per_unit, std::int64_t ref_ns) {
    if (!a.dtype().equal(py::dtype::of<double>()) || !(a.flags() & py::array::c_style) || !a.writeable())
        throw std::invalid_argument("to_datetime64 needs a writeable contiguous float64 array");
    double* p = static_cast<double*>(a.mutable_data());
    const py::ssize_t n = a.size();
    // Every value first: the array is changed only when all fit (NaT aside).
    constexpr double limit = 9.2e18;
    for (py::ssize_t i = 0; i < n; ++i) {
        const double ns = p[i] * ns_per_unit;
        if (std::isnan(ns)) continue;
        // The offset and the sum are both tested, so neither the cast nor the addition below can
        // overflow. The limit stays under the int64 maximum of about 9.223e18 to leave room for
        // the rounding of doubles; an infinite value fails here as well.
        if (!(std::fabs(ns) < limit) || std::fabs(static_cast<double>(ref_ns) + ns) >= limit) return py::none();
    }
    for (py::ssize_t i = 0; i < n; ++i) {
        const double ns = p[i] * ns_per_unit;
        // The smallest int64 is numpy's NaT. The offset is truncated before the reference is
        // added: -1.5 ns from a reference of 10 gives 9, not 8.
        const std::int64_t t = std::isnan(ns) ? std::numeric_limits<std::int64_t>::min()
                                              : static_cast<std::int64_t>(ns) + ref_ns;
        // int64 and double are both 8 bytes, so the result takes the slot of the value just read;
        // memcpy does this without breaking the aliasing rules.
        std::memcpy(&p[i], &t, sizeof t);
    }
    // The view shares the memory of a, which must no longer be read as float64.
    return a.attr("view")("datetime64[ns]");
}

namespace {

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// For example, "Hour since 2000-01-01" gives 3600e9 and 946684800000000000: the unit is lowered
// and completed to "hours", and the reference is taken as UTC.
py::object time_units(const std::string& units) {
    // The unit: a whole word, any case, "s" at its end optional, as the field's CF decoder names them.
    static constexpr std::pair<std::string_view, double> ns_per[] = {
        {"nanoseconds", 1.0},          {"microseconds", 1.0e3}, {"milliseconds", 1.0e6},
        {"seconds", 1.0e9},            {"minutes", 60.0e9},     {"hours", 3600.0e9},
        {"days", 86400.0e9},
    };
    constexpr std::string_view since = " since ";
    const auto at = units.find(since);
    if (at == std::string::npos) return py::none();
    std::string unit(trimmed(std::string_view(units).substr(0, at)));
    std::transform(unit.begin(), unit.end(), unit.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (unit.empty()) return py::none();
    if (unit.back() != 's') unit += 's';
    const auto row = std::find_if(std::begin(ns_per), std::end(ns_per), [&](const auto& r) { return r.first == unit; });
    if (row == std::end(ns_per)) return py::none();
    const auto ref = utilitylib::parse_iso8601(trimmed(std::string_view(units).substr(at + since.size())));
    // A reference beyond datetime64[ns] is left to the field's decoder too.
    constexpr std::int64_t us_limit = std::numeric_limits<std::int64_t>::max() / 1000;
    if (!ref || ref->unix_microseconds() > us_limit || ref->unix_microseconds() < -us_limit) return py::none();
    // The microsecond limit above keeps this product within int64.
    return py::make_tuple(row->second, ref->unix_microseconds() * std::int64_t{1000});
}

}  // namespace velmor_py
