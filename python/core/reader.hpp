// The result-file reader of the core (rwvelmorlib::ResuReader) for Python:
// the header values, the windows and their panels as read, each curve a
// numpy array over the vector the reader filled.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velmor_py {

namespace py = pybind11;

// {"header": dict or None (a file of the end line alone), "windows": [dict],
// "warnings": [str]}. A window: its number (from 1), date and time fields,
// anomaly, gap, line and panels; a panel: step, title, dt, curves, points,
// x, y, z (float32 arrays of points values) and its lines.
py::dict read(const std::string& path, bool strict);

}  // namespace velmor_py
