// What a run hands over, and to whom: the console text, the set-up's
// acceptance of the run, each window as a unit (its headers and its panel),
// and the end. The result-file writer is one such sink; the console program
// adds its console, the Python module its dataset.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"

namespace velmor {

struct Outcome;

// One window as the chain leaves it. The texts and spans point into the run's
// own arrays: they hold until the sink returns (a sink that keeps them copies
// them). Windows come in order, each once, from 1 up.
struct WindowResult {
    int iseq = 0;                                   // window number, from 1
    const rwvelmorlib::ResuHeader* header = nullptr;  // window 1: the file header; else null
    // The window header.
    int njul00 = 0;                                 // days since 1 January 2000
    int iday = 0, imonth = 0, iyear = 0;
    int iano = 0;                                   // anomaly code
    int ih = 0, im = 0, is = 0, ims = 0, imicro = 0;
    std::string_view datim;                         // first time stamp, 29 characters
    // The panel of the processing level: the last step the chain ran. False
    // when the run ended inside the window, after its headers and before its
    // panel (the result file then holds the headers alone, and a dataset
    // never sees the window).
    bool has_panel = false;
    int step = 0;                                   // processing step, 1 to 6
    std::string title;                              // step title, without trailing blanks
    float dt = 0.0f;                                // time resolution, seconds
    int ncurv = 3;
    int n = 0;                                      // points per curve
    std::span<const float> x, y, z;                 // n values each, single precision
    std::span<const int> iselpa;                    // the panel selection of the run
};

// A receiver of a run. Every call comes from the thread that runs the
// engine. A call may end the run the way the run's own routines do
// (textfields::stop or fatal: the outcome then says so); any other exception
// leaves the engine as it is, after abandon() of every sink.
class Sink {
public:
    virtual ~Sink() = default;
    // Console text, complete lines with their line ends: what the program
    // writes on standard output, and on standard error before its last line.
    virtual void console(std::string_view text) { (void)text; }
    virtual void console_error(std::string_view text) { (void)text; }
    // The set-up accepted the run: the result file is made here.
    virtual void begin() {}
    // One window.
    virtual void window(const WindowResult& w) { (void)w; }
    // The windows are over: the result file gets its end line and is closed.
    virtual void end() {}
    // The run ended by a stop or a fatal condition (after what it wrote was
    // handed over): a stop flushes what it holds, and a failure of that flush
    // is the run's fatal write diagnostic; a fatal condition flushes without
    // a word.
    virtual void abort(const Outcome& o) { (void)o; }
    // The run is left by an exception of a sink (an interrupt): what the sink
    // made is dropped.
    virtual void abandon() {}
};

// The result file velmor.resu through the result-file writer: the file made
// at begin(), headers and panel of each window, "END OF FILE" and the close
// at end().
class ResuFileSink : public Sink {
public:
    // A file of its own, made at `path`.
    explicit ResuFileSink(std::string path);
    // The caller's writer: made at `path` by begin(), or already open.
    ResuFileSink(textfields::TextWriter& w, std::string path);

    void begin() override;
    void window(const WindowResult& w) override;
    void end() override;
    void abort(const Outcome& o) override;
    void abandon() override;

    const std::string& path() const { return path_; }

private:
    textfields::TextWriter own_;
    textfields::TextWriter* w_;
    std::string path_;
    rwvelmorlib::PanelCounter counter_;
};

}  // namespace velmor
