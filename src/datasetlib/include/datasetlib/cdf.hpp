// A dataset (datasetlib/dataset.hpp) written as an ISTP CDF file by the
// core's own writer (cdflib): the same variables, dimensions and attributes
// as the netCDF export, with what CDF and ISTP ask in place of netCDF's ways:
//
// - every time variable (int64 microseconds since 1970, its `units` saying
//   so) is CDF_TIME_TT2000; the sample time `time` is named `Epoch`, and
//   every DEPEND_*/LABL_PTR_* naming it follows. Its CF attributes `units`
//   and `calendar` are left out, `UNITS` is "ns", `FORMAT` "I20", FILLVAL,
//   VALIDMIN, VALIDMAX, SCALEMIN and SCALEMAX become TT2000 values, its
//   `comment` says what the leap seconds do to them, and TIME_BASE,
//   TIME_SCALE and REFERENCE_POSITION are added;
// - a variable along a dimension of unlimited length (time, window, frame)
//   varies by record along it, one record per entry, its other dimensions
//   those of the record; every other variable (labels, the run table) is
//   one record that does not vary;
// - texts are CDF_CHAR, as long as the longest (shorter ones padded with NUL).
//
//   std::vector<std::string> warnings = datasetlib::write_cdf(ds, "out.cdf");
//
//   datasetlib::CdfStream out("out.cdf");          // or written as the dataset is built:
//   datasetlib::Dataset ds = datasetlib::build(input, prov, {}, out);
//   std::vector<std::string> warnings = out.finish(ds);
//
// Throws cdflib::Error on a failed write (the file is then incomplete).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cdflib/cdf.hpp"
#include "datasetlib/dataset.hpp"

namespace datasetlib {

struct CdfOptions {
    // GZIP level 1 to 9 of the variables the netCDF export may compress (the
    // data and the variables along time), with `gzip`; 0: none.
    int gzip_level = 0;
    cdflib::Gzip gzip = {};
    // Records per values record: the writer's unit of work and of memory.
    std::size_t block_records = 65536;
};

// The name a variable of the dataset has in the CDF file.
std::string cdf_name(const std::string& name);

// Writes ds to path; returns the warnings (one line each, no line end), for
// instance times after the end of the leap-second table.
std::vector<std::string> write_cdf(const Dataset& ds, const std::string& path, const CdfOptions& opt = {});

// A CDF file written as the dataset is built: a sink of datasetlib::build
// whose blocks of samples are appended as they come (each one values record
// per variable), so that memory stays flat in the file's length. A variable
// met first in a later block gets its fill value at the samples before it.
class CdfStream : public Sink {
public:
    explicit CdfStream(const std::string& path, const CdfOptions& opt = {});
    ~CdfStream() override;
    void block(Dataset&& part, std::size_t first, std::size_t count) override;
    // ds: what the build returned (or a whole dataset, its samples not handed
    // as blocks). Writes what is left, the attributes, and closes the file;
    // returns the warnings.
    std::vector<std::string> finish(const Dataset& ds);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace datasetlib
