// A dataset built by the core (datasetlib) written as a netCDF-4 file: the
// dimensions, variables and attributes as the dataset gives them, with the
// storage each variable asks for (layout: tools/export/README.md).
#pragma once

#include <stdexcept>
#include <string>

#include "datasetlib/dataset.hpp"

namespace velmor_export {

// A netCDF library failure, with the library's text.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes ds to path (replacing what is there: a temporary name of the
// caller). deflate: level 0 to 9 of the variables stored compressed. On a
// failure the file is left incomplete for the caller to remove.
void write_netcdf(const datasetlib::Dataset& ds, const std::string& path, int deflate);

}  // namespace velmor_export
