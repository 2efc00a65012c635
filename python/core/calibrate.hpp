// The engine of the core for Python: velmor._core.calibrate runs the
// calibration in the calling process, its dataset made as it goes.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

namespace velmor_py {

namespace py = pybind11;

// The exception class of a run that ends without its dataset, called
// (kind, condition, text, file, line, console, console_error, exit_status):
// kind "stop", "fatal" or "aborted" (a status line other than the normal
// termination).
void set_calibration_error(py::object cls);

// Runs the calibration of the ten answers (the real ones as texts, read as
// the program reads them) with the interpreter's lock released, the result
// file also written at `resu` when given. progress: None or a callable
// (windows handed over, windows asked), called with the lock at the end of
// the set-up and after each window. The dataset in the form of build, with
// "console", "console_error" (its last line the status line) and
// "status_line". An interrupt (Ctrl-C) or an exception of progress leaves
// the run within a window, its result file removed.
py::dict calibrate(const std::string& l1, const std::string& caldir, int year, int month, int day, int hour,
                   int minute, const std::string& seconds, const std::string& minutes, int nbp,
                   const std::string& fdet, const std::string& fc, const std::string& fmin, const std::string& fmax,
                   int level, std::optional<std::string> resu, py::object progress, const std::string& command,
                   std::int64_t now);

}  // namespace velmor_py
