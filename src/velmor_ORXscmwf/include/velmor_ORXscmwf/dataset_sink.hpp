// The dataset of a run, made as the run goes (datasetlib::RunBuilder): the
// columns filled from the chain's own values, no text in between.
#pragma once

#include <string>

#include "datasetlib/dataset.hpp"
#include "velmor_ORXscmwf/sinks.hpp"

namespace velmor {

class DatasetSink : public Sink {
public:
    DatasetSink() = default;
    // The samples as the result file holds them, or handed to a sink (datasetlib::RunOptions).
    explicit DatasetSink(const datasetlib::RunOptions& opt) : builder_(opt) {}

    void window(const WindowResult& w) override;

    // The dataset of the windows handed over; `name` stands for the result
    // file (empty: the run wrote none), as datasetlib::RunBuilder::finish.
    datasetlib::Dataset finish(const std::string& name, const datasetlib::Provenance& prov);

    // Windows handed over so far, and the windows the run asked (0 before
    // the first window).
    int windows() const { return windows_; }
    int asked() const { return asked_; }

private:
    datasetlib::RunBuilder builder_;
    int windows_ = 0;
    int asked_ = 0;
};

}  // namespace velmor
