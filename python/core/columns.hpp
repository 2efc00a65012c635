// Columns of the core handed to Python without a copy, texts, and the two
// in-place decodings of the package (fill values, times).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

namespace velmor_py {

namespace py = pybind11;

// A numpy array of the given shape over the storage of v: the vector moves
// to the heap and a capsule owning it is the array's base (v is left empty).
template <class T>
py::array take(std::vector<T>& v, const std::vector<py::ssize_t>& shape) {
    auto* held = new std::vector<T>(std::move(v));
    v = std::vector<T>();
    py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    if (held->empty()) return py::array_t<T>(shape);   // numpy allocates nothing for zero size
    return py::array_t<T>(shape, held->data(), owner);
}

// A text as str: UTF-8, undecodable bytes replaced (as the netCDF reader of
// the field decodes the export's texts).
py::str text(const std::string& s);

// In place on a float32 or float64 array: values equal to fill become NaN.
// Returns how many were replaced.
std::size_t fill_to_nan(py::array a, double fill);

// In place on a float64 array of times in some unit since a reference:
// trunc(value * ns_per_unit) + ref_ns as int64 nanoseconds (NaN: NaT), the
// arithmetic of the field's CF decoder. Returns the array viewed as
// datetime64[ns]; None (array untouched) when a value does not fit.
py::object to_datetime64(py::array a, double ns_per_unit, std::int64_t ref_ns);

// (ns per unit, the reference in ns since 1970) of CF time units "<unit> since
// <ISO 8601 time>" (a unit from nanoseconds to days, singular or plural, any
// case; the reference as the commands read a time, UTC when no offset is
// given); None for any other text, which the field's own decoder then reads.
py::object time_units(const std::string& units);

}  // namespace velmor_py
