// velmor._core.write_cdf (python/core/cdf.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace velmor_py {

namespace py = pybind11;

// dimensions: [(name, length, record)], variables: [(name, dims, array,
// attributes)], attributes: {name: value}: the form build returns, times as
// int64 microseconds since 1970 with a `units` attribute that says so.
// Returns the writer's warnings; ValueError on a failed write, TypeError on
// a value CDF does not hold.
std::vector<std::string> write_cdf(const std::string& path, py::list dimensions, py::list variables,
                                   py::dict attributes);

}  // namespace velmor_py
