// The core's forward scan of an L1 file (rw_kfflib::L1Scan) for the batch
// runner: fed the blocks the runner reads (and hashes), it gives the header
// names, the calibration file's name, the record stamps the answers need and
// the record half a window on.
#pragma once

#include <pybind11/pybind11.h>

namespace velmor_py {

namespace py = pybind11;

// Adds L1Scan, ScanError, parse_stamp, stamp_columns and calibration_name to m.
void add_scan(py::module_& m);

}  // namespace velmor_py
