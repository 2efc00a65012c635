// velmor._core: the result-file reader and the dataset builder of the core
// for the Python package. read gives a file as the reader reads it; build /
// build_continuous the dataset of one result file or of two runs stitched,
// with numpy arrays over the columns the builder filled; layout the one
// layout table. A bad file raises the
// package's ResuFormatError (path, line, reason, condition), two files that
// do not fit together its StitchError, once the package has named them with
// set_errors; before that, ValueError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "columns.hpp"
#include "reader.hpp"
#include "scan.hpp"
#include "rwvelmorlib/anomaly.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "rwvelmorlib/resu_error.hpp"
#include "utilitylib/command.hpp"
#include "utilitylib/version.hpp"
#ifdef VELMOR_ENGINE
#include "calibrate.hpp"
#include "spawn.hpp"
#endif
#ifdef VELMOR_DATASETLIB
#include "cdf.hpp"
#include "dataset.hpp"
#include "datasetlib/dataset.hpp"
#include "table.hpp"
#include "unlocked.hpp"
#endif

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// The package's exception classes; held for the life of the process (never
// released: the translator may run until the interpreter ends).
PyObject* g_resu_error = nullptr;
PyObject* g_stitch_error = nullptr;

void set_errors(py::object resu_format_error, py::object stitch_error) {
    for (PyObject** slot : {&g_resu_error, &g_stitch_error}) {
        Py_XDECREF(*slot);
        *slot = nullptr;
    }
    g_resu_error = resu_format_error.release().ptr();
    g_stitch_error = stitch_error.release().ptr();
}

// Raises type(args...) as the current Python error; ValueError(fallback)
// when there is no type or its construction fails.
template <class... Args>
void raise(PyObject* type, const std::string& fallback, Args&&... args) {
    if (type) {
        try {
            py::object exc = py::reinterpret_borrow<py::object>(type)(std::forward<Args>(args)...);
            PyErr_SetObject(type, exc.ptr());
            return;
        } catch (py::error_already_set&) {
            PyErr_Clear();
        }
    }
    PyErr_SetString(PyExc_ValueError, fallback.c_str());
}

void translate(std::exception_ptr p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const rwvelmorlib::ResuError& e) {
        raise(g_resu_error, e.where_what(), velmor_py::text(e.file), e.line, velmor_py::text(e.what()),
              std::string(rwvelmorlib::condition_name(e.condition)));
    }
#ifdef VELMOR_DATASETLIB
    catch (const datasetlib::MismatchError& e) {
        raise(g_stitch_error, e.what(), velmor_py::text(e.what()));
    } catch (const datasetlib::MetadataError& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    }
#endif
}

#ifdef VELMOR_DATASETLIB
// The provenance of a dataset; meta: the metadata file ("": none);
// data_version: the caller's (0: the metadata's, else 1).
datasetlib::Provenance provenance(const std::string& command, std::int64_t now, const std::string& meta,
                                  int data_version) {
    datasetlib::Metadata m = meta.empty() ? datasetlib::Metadata{} : datasetlib::read_metadata(meta);
    const int version = datasetlib::data_version(m, data_version);
    return datasetlib::Provenance{command, now, {}, std::move(m), version};
}

py::dict build(const std::string& path, const std::string& command, std::int64_t now, bool strict,
               const std::string& meta, int data_version, bool frames) {
    datasetlib::Dataset ds;
    {
        velmor_py::Unlocked unlocked;
        ds = datasetlib::build(path, provenance(command, now, meta, data_version),
                               datasetlib::Options{.strict = strict, .frames = frames});
    }
    return velmor_py::to_python(ds);
}

py::dict build_continuous(const std::string& path_a, const std::string& path_b, const std::string& command,
                          std::int64_t now, bool strict, const std::string& meta, int data_version, bool frames) {
    datasetlib::Dataset ds;
    {
        velmor_py::Unlocked unlocked;
        ds = datasetlib::build_continuous(path_a, path_b, provenance(command, now, meta, data_version),
                                          datasetlib::Options{.strict = strict, .frames = frames});
    }
    return velmor_py::to_python(ds);
}
#endif

// The time of an ISO 8601 text as every command reads it: (the text in the
// form YYYY-MM-DDThh:mm:ss[.digits]Z, microseconds since 1970); a refusal
// raises ValueError saying what is wrong.
py::tuple parse_time(const std::string& text) {
    std::string why;
    const auto t = utilitylib::parse_iso8601(text, &why);
    if (!t) throw py::value_error(why);
    return py::make_tuple(t->text(), t->unix_microseconds());
}

// What a window of each code comes to: processed as it is, flagged (processed), rejected, or the end of the file.
const char* anomaly_kind(int c) {
    const auto a = static_cast<rwvelmorlib::Anomaly>(c);
    if (c == 0) return "none";
    if (rwvelmorlib::is_flagged(a)) return "flagged";
    if (rwvelmorlib::is_rejected(a)) return "rejected";
    return "end";
}

// The core's anomaly table: (code, short name, console text, English description, kind) for codes 0 to 23.
py::list anomaly_table() {
    py::list rows;
    for (int c = 0; c <= rwvelmorlib::max_anomaly; ++c)
        rows.append(py::make_tuple(c, std::string(rwvelmorlib::anomaly_name(c)),
                                   std::string(rwvelmorlib::anomaly_text(c)),
                                   std::string(rwvelmorlib::anomaly_description(c)), anomaly_kind(c)));
    return rows;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    // numpy's C API is looked up once here, under the import's lock: looked up
    // by the first array made, it is a static whose making can let the
    // interpreter switch threads, and a thread holding the GIL that waits on
    // it then never gets it back.
    py::module_::import("numpy");
    (void)py::detail::npy_api::get();
    m.doc() = "The dataset builder of velmor's core and its one layout table (the package python/velmor "
              "wraps them: use velmor.read_resu).";
    py::register_exception_translator(translate);
    m.attr("__version__") = utilitylib::version;
    m.def("anomalies", &anomaly_table,
          "The anomaly codes of a window, 0 to 23: (code, short name, console text, English description, kind: "
          "none, flagged (processed), rejected or end, the end of the file).");
    m.attr("max_level") = rwvelmorlib::max_level;
    velmor_py::add_scan(m);
    m.def("parse_time", &parse_time, "text"_a,
          "An ISO 8601 UTC time as the commands read it: (YYYY-MM-DDThh:mm:ss[.f]Z, microseconds since 1970); "
          "ValueError saying what is wrong when refused.");
    m.def("set_errors", &set_errors, "resu_format_error"_a, "stitch_error"_a,
          "The exception classes raised for a bad file, called (path, line, reason, condition), and for two "
          "files that do not fit together, called (message).");
    m.def("read", &velmor_py::read, "path"_a, "strict"_a = true,
          "The header, windows and panels of a result file as the core's reader reads them (strict: refusing "
          "lines the program's writer cannot have written).");
#ifdef VELMOR_DATASETLIB
    m.def("build", &build, "path"_a, "command"_a, "now"_a, "strict"_a = true, "meta"_a = "", "data_version"_a = 0,
          "frames"_a = true,
          "The dataset of one result file: dict of dimensions, variables (name, dims, array, attributes, info), "
          "attributes, warnings, counts. command and now (seconds since 1970) date it in history; meta: the "
          "metadata file of the user's global attributes (\"\": none); data_version: Data_version (0: the "
          "metadata's, else 1); frames false: without the field in GSE and GSM and the frame table.");
    m.def("build_continuous", &build_continuous, "path_a"_a, "path_b"_a, "command"_a, "now"_a, "strict"_a = true,
          "meta"_a = "", "data_version"_a = 0, "frames"_a = true,
          "The continuous dataset of two runs offset by half a window (the stitch of velmor_export "
          "--continuous), in the form of build.");
    m.def("layout", &velmor_py::layout_table, "The rows of the one layout table.");
    m.def("write_cdf", &velmor_py::write_cdf, "path"_a, "dimensions"_a, "variables"_a, "attributes"_a,
          "gzip_level"_a = 0, "gzip"_a = py::none(),
          "Writes a dataset in the form of build (dimensions (name, length, record), variables (name, dims, "
          "array, attributes), attributes; times int64 microseconds since 1970 under units that say so) as an "
          "ISTP CDF file, by the core's writer (gzip_level 1 to 9: the variables along a record dimension "
          "compressed by gzip(bytes, level)); returns its warnings (velmor.to_cdf wraps it).");
    m.def("generation_time", &datasetlib::generation_time,
          "The time a dataset is dated by, seconds since 1970: SOURCE_DATE_EPOCH when set, else now; "
          "ValueError naming a value that is not a whole number of seconds up to the end of 9999.");
    m.def("logical_source",
          [](const std::string& source_name, const std::string& data_type, const std::string& descriptor) {
              return datasetlib::logical_source(source_name, data_type, descriptor);
          },
          "source_name"_a, "data_type"_a, "descriptor"_a,
          "Logical_source of the three global attributes (the parts before \">\", lower case, joined by \"_\").");
    m.def("product_name",
          [](const std::string& logical_source, std::int64_t start_us, int version, bool time_of_day) {
              return datasetlib::product_name(logical_source, start_us, version, time_of_day);
          },
          "logical_source"_a, "start_us"_a, "version"_a, "time_of_day"_a = false,
          "\"<logical_source>_<yyyymmdd>_v<NN>\" of a start (microseconds since 1970) and a data version; "
          "time_of_day: \"<yyyymmddhhmmss>\" in place of the date.");
#endif
#ifdef VELMOR_ENGINE
    m.def("set_calibration_error", &velmor_py::set_calibration_error, "cls"_a,
          "The exception class of a run that ends without its dataset, called (kind, condition, text, file, line, "
          "console, console_error, exit_status).");
    m.def("calibrate", &velmor_py::calibrate, "l1"_a, "caldir"_a, "year"_a, "month"_a, "day"_a, "hour"_a,
          "minute"_a, "seconds"_a, "minutes"_a, "nbp"_a, "fdet"_a, "fc"_a, "fmin"_a, "fmax"_a, "level"_a,
          "resu"_a = py::none(), "progress"_a = py::none(), "command"_a = "velmor.calibrate", "now"_a = 0,
          "The calibration of the ten answers in this process (the reals as texts, read as the program reads "
          "them), its dataset made as it goes, in the form of build with console, console_error and status_line; "
          "resu: also the result file at that path.");
    m.def(
        "spawn_program",
        [](const std::string& directory, int stdin_fd, int stdout_fd, int stderr_fd, int export_log_fd,
           const std::string& export_output, const std::string& export_input, const std::string& export_meta,
           const std::string& export_command, int export_version, bool export_time_of_day) {
            return velmor_py::spawn_program(directory, stdin_fd, stdout_fd, stderr_fd,
                                            {export_log_fd, export_output, export_input, export_meta, export_command,
                                             export_version, export_time_of_day});
        },
        "directory"_a, "stdin_fd"_a, "stdout_fd"_a, "stderr_fd"_a, py::kw_only(), "export_log_fd"_a = -1,
        "export_output"_a = "", "export_input"_a = "", "export_meta"_a = "", "export_command"_a = "",
        "export_version"_a = 0, "export_time_of_day"_a = false,
        "The program's run in a child process (fork, then the engine's console face): its answers on stdin_fd, "
        "its console on stdout_fd and stderr_fd, velmor.resu in directory; the child's process id, for the "
        "caller to wait for. The child leaves with the program's exit status. export_log_fd >= 0: also the "
        "netCDF file velmor_export would make of the result file (-o export_output --force [--meta "
        "export_meta] [--data-version export_version] [--time-of-day] export_input, its command text "
        "export_command for the history), made in the same pass "
        "and put in place when the run ends normally; the export's lines on export_log_fd.");
    m.def("spawn_exports", &velmor_py::spawn_exports,
          "Whether spawn_program can make the netCDF file in the pass (the module has the netCDF writer).");
#endif
    m.def("fill_to_nan", &velmor_py::fill_to_nan, "array"_a, "fill"_a,
          "In place: the values equal to fill become NaN; returns their count.");
    m.def("time_units", &velmor_py::time_units, "units"_a,
          "(ns per unit, reference in ns since 1970) of CF time units \"<unit> since <time>\"; None when they "
          "are not of that form.");
    m.def("to_datetime64", &velmor_py::to_datetime64, "array"_a, "ns_per_unit"_a, "ref_ns"_a,
          "In place: float64 times in a unit since a reference become datetime64[ns] (the same memory); "
          "None when a value does not fit.");
}
