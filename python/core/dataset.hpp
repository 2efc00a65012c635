// The builder's dataset handed to Python: every column becomes a numpy array
// over the vector the builder filled (moved, not copied), attributes become
// numpy scalars and arrays of their type, texts str.
#pragma once

#include <pybind11/pybind11.h>

#include "datasetlib/dataset.hpp"

namespace velmor_py {

namespace py = pybind11;

// {"dimensions": [(name, length, unlimited)], "variables": [(name, dims, array,
// attributes, info)], "attributes": {...}, "warnings": [...], "counts": {...},
// "continuous": bool}. Empties the columns of ds.
py::dict to_python(datasetlib::Dataset& ds);

// An attribute's value: str, a numpy scalar (one number) or a numpy array.
py::object attribute_value(const datasetlib::Attribute& a);

}  // namespace velmor_py
