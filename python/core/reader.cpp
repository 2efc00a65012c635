/*
 * Reads a result file into nested Python dicts. read opens the file and takes its header, then
 * fetches windows one by one from the same reader until there are no more; header and panel turn
 * the core's structures into dicts, and curve hands a panel's vectors to numpy. File access runs
 * inside Unlocked scopes, while Python objects are built outside them, with the interpreter lock
 * held. The reader's warnings come last, once the windows are through.
 */
#include "reader.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <memory>
#include <vector>

#include "columns.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "unlocked.hpp"

namespace velmor_py {

using namespace pybind11::literals;

namespace {

py::str fixed(const textfields::FixedText& t) { return text(t.str()); }

py::dict header(const rwvelmorlib::ResuHeader& h) {
    using H = rwvelmorlib::ResuHeader;
    py::list asterisks;
    // The names are the keys of the dict returned below, so that a caller can look up the value a
    // flag belongs to; a key renamed there must be renamed here too.
    const std::pair<unsigned, const char*> fields[] = {
        {H::field_ikds, "data_set_number"}, {H::field_scnum, "spacecraft_number"}, {H::field_start, "start_asked"},
        {H::field_dur, "duration_asked"},  {H::field_nbp, "window_points"},       {H::field_nlis, "detrend_points"},
        {H::field_iselpa, "panels_asked"}, {H::field_nbseq, "window_count"}};
    // The flags are a bit mask: with the bits field_nbp and field_nbseq set, the list is
    // ["window_points", "window_count"], in the table's order whatever the file's.
    for (const auto& [bit, name] : fields)
        if (h.asterisks & bit) asterisks.append(name);
    return py::dict("data_set_number"_a = h.ikds, "title"_a = fixed(h.title), "project"_a = fixed(h.project),
                    "experiment"_a = fixed(h.experiment), "spacecraft_id"_a = fixed(h.scid),
                    "spacecraft_number"_a = h.scnum, "field_nature"_a = fixed(h.fieldnat),
                    "input_file"_a = fixed(h.pathn1), "calibration_directory"_a = fixed(h.pathcal),
                    "start_asked"_a = py::make_tuple(h.iyear, h.imonth, h.iday, h.ih, h.im, h.is),
                    "duration_asked"_a = h.dur, "window_points"_a = h.nbp, "detrend_frequency"_a = h.fdet,
                    "detrend_points"_a = h.nlis, "cutoff_frequency"_a = h.fc,
                    "filter_band"_a = py::make_tuple(h.fmin, h.fmax), "panels_asked"_a = py::tuple(py::cast(h.iselpa)),
                    "panels_per_window"_a = h.nbpan, "window_count"_a = h.nbseq, "bit_rate"_a = fixed(h.bitrate),
                    "sampling_frequency"_a = h.fe, "spin_frequency"_a = h.fspin,
                    "angles"_a = py::make_tuple(h.ang1, h.ang2), "asterisks"_a = asterisks);
}

py::array curve(std::vector<float>& v) { return take(v, {static_cast<py::ssize_t>(v.size())}); }

py::dict panel(rwvelmorlib::ResuPanel& p) {
    return py::dict("step"_a = p.istep, "title"_a = fixed(p.title), "dt"_a = p.dtres, "curves"_a = p.ncurv,
                    "points"_a = p.npts, "x"_a = curve(p.x), "y"_a = curve(p.y), "z"_a = curve(p.z),
                    "step_line"_a = p.step_line, "dt_line"_a = p.dt_line, "curves_line"_a = p.curves_line,
                    "points_line"_a = p.npts_line);
}

}  // namespace

py::dict read(const std::string& path, bool strict) {
    py::object head = py::none();
    py::list windows, warnings;
    rwvelmorlib::ReadRules rules;
    rules.strict = strict;
    // Held by pointer so that the reader can be made inside the unlocked scope and live on after
    // it for the windows and warnings.
    std::unique_ptr<rwvelmorlib::ResuReader> reader;
    rwvelmorlib::ResuHeader h;
    bool has_header;
    {
        Unlocked unlocked;   // the open too: a slow file system holds no other thread
        reader = std::make_unique<rwvelmorlib::ResuReader>(path, rules);
        has_header = reader->read_header(h);
    }
    rwvelmorlib::ResuReader& r = *reader;
    if (has_header) {
        head = header(h);
        for (int number = 1;; ++number) {
            // A new window each turn, since its panels' vectors are handed on to numpy arrays that
            // stay in the list.
            rwvelmorlib::ResuWindow w;
            bool more;
            {
                Unlocked unlocked;
                more = r.read_window(w);
            }
            if (!more) break;
            py::list panels;
            for (auto& p : w.panels) panels.append(panel(p));
            windows.append(py::dict(
                "number"_a = number, "day_count"_a = w.njul, "date"_a = py::make_tuple(w.iyear, w.imonth, w.iday),
                "clock"_a = py::make_tuple(w.ih, w.im, w.is, w.ims, w.imicro), "anomaly"_a = w.iano,
                "gap"_a = w.igap, "line"_a = w.line, "date_line"_a = w.date_line, "time_line"_a = w.time_line,
                "panels"_a = panels));
        }
    }
    // Outside the header test, so a file without a header still gives its warnings, with None and
    // an empty window list.
    for (const std::string& s : r.warnings()) warnings.append(text(s));
    return py::dict("header"_a = head, "windows"_a = windows, "warnings"_a = warnings);
}

}  // namespace velmor_py
