// A dataset built by the core (datasetlib) written as a netCDF-4 file: the
// dimensions, variables and attributes as the dataset gives them, with the
// storage each variable asks for (layout: tools/export/README.md).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "datasetlib/cdf.hpp"
#include "datasetlib/dataset.hpp"

namespace velmor_export {

// A netCDF library failure, with the library's text.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A netCDF-4 file written as the dataset is built: a sink of
// datasetlib::build whose blocks of samples a thread of its own writes while
// the next ones are read (at most `queued` blocks wait), so that an export
// takes about the longer of its reading and its writing, and memory stays
// flat in the file's length.
//
//   NetcdfStream out(tmp, deflate);
//   datasetlib::Dataset ds = datasetlib::build(input, prov, {}, out);
//   out.finish(ds);          // the window and frame tables, the attributes; closes
//
// path is replaced (a temporary name of the caller); deflate: level 0 to 9 of
// the variables stored compressed. A failure throws OutputError (from
// block() or finish()); the file is then left incomplete for the caller to
// remove.
class NetcdfStream : public datasetlib::Sink {
public:
    NetcdfStream(const std::string& path, int deflate);
    NetcdfStream(const NetcdfStream&) = delete;
    NetcdfStream& operator=(const NetcdfStream&) = delete;
    ~NetcdfStream() override;

    void block(datasetlib::Dataset&& part, std::size_t first, std::size_t count) override;
    // ds: what the build returned. Writes what is not along time and closes the file.
    void finish(const datasetlib::Dataset& ds);

private:
    struct Block {
        datasetlib::Dataset part;
        std::size_t first = 0, count = 0;
    };
    static constexpr std::size_t queued = 2;

    void write_blocks();
    void stop();
    // Defines the dimensions and variables of ds not defined yet (those added since).
    void define(const datasetlib::Dataset& ds);
    void write_block(const Block& b);

    int ncid_ = -1;
    int deflate_ = 0;
    std::string path_;
    std::vector<std::string> dim_names_;
    std::vector<int> dimids_;
    std::vector<int> varids_;
    // The attributes each variable was defined with (finish rewrites those that changed).
    std::vector<std::vector<datasetlib::Attribute>> written_;

    std::mutex m_;
    std::condition_variable ready_, space_;
    std::deque<Block> queue_;
    bool done_ = false;
    std::exception_ptr error_;
    std::thread writer_;
};

// What an export of one result file says once its output is written: the
// dataset's warnings, the output's own (CDF), what the file lacks on `err`,
// "velmor_export: wrote ..." on `out` (velmor_export, and velmor.run's
// export in the pass of its run).
void report_single(const datasetlib::Dataset& ds, const std::string& input, const std::string& output,
                   const std::vector<std::string>& output_warnings, std::ostream& out, std::ostream& err);

// The options of the CDF face (datasetlib/cdf.hpp): gzip, level 0 to 9 of
// the variables stored compressed, with zlib.
datasetlib::CdfOptions cdf_options(int gzip);

}  // namespace velmor_export
