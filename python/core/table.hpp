// The one layout table of the dataset (datasetlib/layout.hpp) as Python
// lists of dicts, for the package and its tests.
#pragma once

#include <pybind11/pybind11.h>

namespace velmor_py {

namespace py = pybind11;

// {"dimensions", "variables", "attributes", "steps", "globals",
// "header_attributes": lists of dicts, one per row; "fill_value",
// "valid_min", "valid_max"}. Enumerations by name; an attribute's value is
// given for the fixed ones (None for those taken from a step or the file).
py::dict layout_table();

}  // namespace velmor_py
