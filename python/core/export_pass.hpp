// velmor.nc made in the pass of the engine's run in the runner's child
// (velmor.run --export): each window goes to a run dataset whose samples are
// those the result file holds (datasetlib::RunOptions::as_written) and on to
// the netCDF writer of velmor_export, so that the file is, value for value
// and attribute for attribute, what velmor_export gives of the run's
// velmor.resu with the same command line (its history names that command).
// An export that fails leaves the run as it is: its line goes to the log,
// the output is not written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "velmor_ORXscmwf/sinks.hpp"

namespace velmor_py {

struct ExportAsked {
    std::string output;    // the netCDF file, or DIR/ for DIR/<product name>.nc (velmor_export -o)
    std::string input;     // the result file as the command names it
    std::string meta;      // the metadata file (--meta), empty: none
    std::string command;   // "velmor_export <its arguments>", for the history
    int data_version = 0;  // --data-version, 0: not given
    bool time_of_day = false;  // --time-of-day
};

class ExportPass : public velmor::Sink {
public:
    explicit ExportPass(const ExportAsked& asked);
    ~ExportPass() override;
    ExportPass(const ExportPass&) = delete;
    ExportPass& operator=(const ExportPass&) = delete;

    void window(const velmor::WindowResult& w) override;
    void end() override { ended_ = true; }

    // After the run: when it ended normally (its windows over, exit status
    // 0) the file is finished and put in place, and the export's lines
    // written to log_fd; otherwise the temporary file is removed and nothing
    // said. The export's exit status (0, or 1 after its error line; -1 when
    // the run did not end normally).
    int conclude(bool run_normal, int log_fd);

private:
    struct State;
    std::unique_ptr<State> s_;
    bool ended_ = false;
};

}  // namespace velmor_py
