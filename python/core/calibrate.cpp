#include "calibrate.hpp"

#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "columns.hpp"
#include "dataset.hpp"
#include "datasetlib/dataset.hpp"
#include "textfields/io.hpp"
#include "velmor_ORXscmwf/dataset_sink.hpp"
#include "velmor_ORXscmwf/engine.hpp"
#include "velmor_ORXscmwf/threaded_sink.hpp"
#include "unlocked.hpp"

namespace velmor_py {

using namespace pybind11::literals;

namespace {

PyObject* g_calibration_error = nullptr;

// A real answer read from its text as the program reads its answers (the
// same decimal conversion into single precision).
float real_answer(const std::string& text, const char* what) {
    float v = 0.0f;
    textfields::TextSource src(text);
    if (textfields::try_read_free(src, v) != textfields::IoStatus::ok)
        throw py::value_error(std::string(what) + " is not a number: " + text);
    return v;
}

double seconds_answer(const std::string& text) {
    double v = 0.0;
    textfields::TextSource src(text);
    if (textfields::try_read_free(src, v) != textfields::IoStatus::ok)
        throw py::value_error("the seconds of the start are not a number: " + text);
    return v;
}

// The Python side of a run: the console kept, and once a window the
// interpreter is asked for its signals (Ctrl-C) and told the progress. Each
// call takes the interpreter's lock for its length only.
class PythonSink : public velmor::Sink {
public:
    explicit PythonSink(py::object progress) : progress_(std::move(progress)) {}

    void console(std::string_view t) override { out.append(t); }
    void console_error(std::string_view t) override { err.append(t); }
    void begin() override { ask(0, 0); }
    void window(const velmor::WindowResult& w) override {
        if (w.header) asked_ = w.header->nbseq;
        ask(++windows_, asked_);
    }

    std::string out, err;

private:
    // An interrupt or a failure of the progress call leaves the run as an
    // exception (the engine drops what it made: no partial result file).
    void ask(int done, int asked) {
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (!progress_.is_none()) progress_(done, asked);
    }

    py::object progress_;
    int windows_ = 0, asked_ = 0;
};

}  // namespace

void set_calibration_error(py::object cls) {
    Py_XDECREF(g_calibration_error);
    g_calibration_error = cls.release().ptr();
}

py::dict calibrate(const std::string& l1, const std::string& caldir, int year, int month, int day, int hour,
                   int minute, const std::string& seconds, const std::string& minutes, int nbp,
                   const std::string& fdet, const std::string& fc, const std::string& fmin, const std::string& fmax,
                   int level, std::optional<std::string> resu, py::object progress, const std::string& command,
                   std::int64_t now) {
    velmor::Request rq;
    rq.l1 = l1;
    rq.caldir = caldir;
    rq.year = year, rq.month = month, rq.day = day, rq.hour = hour, rq.minute = minute;
    rq.seconds = seconds_answer(seconds);
    rq.minutes = real_answer(minutes, "the duration");
    rq.nbp = nbp;
    rq.fdet = real_answer(fdet, "fdet");
    rq.fc = real_answer(fc, "fc");
    rq.fmin = real_answer(fmin, "fmin");
    rq.fmax = real_answer(fmax, "fmax");
    rq.level = level;
    rq.writes_text = resu.has_value();

    PythonSink python(std::move(progress));
    velmor::DatasetSink dataset;
    std::optional<velmor::ResuFileSink> file;
    if (resu) file.emplace(*resu);
    // The dataset built, and the result file written, each on a thread of its own while the next windows are
    // read and processed (not on a machine of one core).
    const bool threaded = velmor::ThreadedSink::worthwhile();
    velmor::ThreadedSink threaded_dataset(dataset);
    std::optional<velmor::ThreadedSink> threaded_file;
    if (file && threaded) threaded_file.emplace(*file);
    velmor::Outcome o;
    datasetlib::Dataset ds;
    {
        velmor::Sink* sinks[3] = {&python, threaded ? static_cast<velmor::Sink*>(&threaded_dataset) : &dataset,
                                  nullptr};
        std::size_t n = 2;
        if (file) sinks[n++] = threaded_file ? static_cast<velmor::Sink*>(&*threaded_file) : &*file;
        velmor_py::Unlocked unlocked;
        o = velmor::calibrate(rq, std::span<velmor::Sink* const>(sinks, n));
        if (o.kind == velmor::Outcome::Kind::normal)
            ds = dataset.finish(resu ? *resu : std::string(), datasetlib::Provenance{command, now});
    }
    const std::string err = python.err + o.text + "\n";
    // A status line other than the normal termination (no L1 file, the
    // position outside the period) gives no dataset either.
    if (o.kind != velmor::Outcome::Kind::normal || o.ierr != 0) {
        const char* kind = o.kind == velmor::Outcome::Kind::stop    ? "stop"
                           : o.kind == velmor::Outcome::Kind::fatal ? "fatal"
                                                                    : "aborted";
        if (g_calibration_error) {
            py::object e = py::reinterpret_borrow<py::object>(g_calibration_error)(
                kind, text(o.condition), text(o.text), text(o.file), o.line, text(python.out), text(err),
                o.exit_status());
            PyErr_SetObject(g_calibration_error, e.ptr());
            throw py::error_already_set();
        }
        throw std::runtime_error(o.text);
    }
    py::dict built = to_python(ds);
    built["console"] = text(python.out);
    built["console_error"] = text(err);
    built["status_line"] = text(o.text);
    return built;
}

}  // namespace velmor_py
