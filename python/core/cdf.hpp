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
// gzip_level 1 to 9: the variables along a record dimension compressed
// with GZIP by gzip(data, level) (a callable of Python giving the gzip stream
// as bytes). Returns the writer's warnings; ValueError on a failed write,
// TypeError on a value CDF does not hold.
std::vector<std::string> write_cdf(const std::string& path, py::list dimensions, py::list variables,
                                   py::dict attributes, int gzip_level, py::object gzip);

}  // namespace velmor_py
