/*
 * Gives Python the core's scan of an L1 file, together with the helpers for stamps, stamp columns
 * and calibration names. A caller makes an L1Scan, passes successive blocks to feed until it
 * returns False or the file ends, then calls finish for the findings as a dict. The scan's state
 * lives in the L1Scan object between calls. Texts from the file go out as bytes, and absent stamps
 * or record numbers as None.
 */
#include "scan.hpp"

#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "rw_kfflib/scan.hpp"
#include "unlocked.hpp"

namespace velmor_py {

using namespace pybind11::literals;

namespace {

// A stamp as (text, year, month, day, hour, minute, second, fraction digits); None for none.
py::object stamp(const rw_kfflib::Stamp& s) {
    // An empty text marks a stamp that was not found. Texts go out as bytes because a str would
    // have to be valid UTF-8, which a file's contents need not be.
    if (s.text.empty()) return py::none();
    return py::make_tuple(py::bytes(s.text), s.year, s.month, s.day, s.hour, s.minute, s.second,
                          py::bytes(s.digits));
}

// The match is exact, so "Whole" or an empty string raises ValueError when the scan is made,
// before a block is fed.
rw_kfflib::L1Scan::Mode mode_of(const std::string& mode) {
    if (mode == "whole") return rw_kfflib::L1Scan::Mode::whole;
    if (mode == "header") return rw_kfflib::L1Scan::Mode::header_only;
    if (mode == "half") return rw_kfflib::L1Scan::Mode::half;
    throw py::value_error("L1Scan: mode is whole, header or half, not " + mode);
}

}  // namespace

void add_scan(py::module_& m) {
    // Derived from ValueError, so a caller that catches ValueError catches a failed scan as well.
    py::register_exception<rw_kfflib::ScanError>(m, "ScanError", PyExc_ValueError);
    py::class_<rw_kfflib::L1Scan>(m, "L1Scan",
                                  "A forward scan of an L1 file fed its bytes block by block (feed, then finish).")
        .def(py::init([](const std::string& mode, std::optional<py::tuple> half) {
                 // Without half the request keeps its defaults. With it the five items are taken
                 // by position: (2001, 2, 3, 3600.0, 512) asks for 512 records from the first one
                 // of 3 February 2001 at or after 01:00:00. A shorter tuple raises IndexError, and
                 // items past the fifth are not looked at.
                 rw_kfflib::HalfRequest rq;
                 if (half) {
                     rq.year = (*half)[0].cast<int>(), rq.month = (*half)[1].cast<int>();
                     rq.day = (*half)[2].cast<int>(), rq.seconds = (*half)[3].cast<double>();
                     rq.half = (*half)[4].cast<std::int64_t>();
                 }
                 return rw_kfflib::L1Scan(mode_of(mode), rq);
             }),
             "mode"_a = "whole", "half"_a = py::none(),
             "mode: whole (the header and every record), header (the mandatory parameters) or half (the records "
             "up to the one half = (year, month, day, seconds of the day, records) asks: the first record of "
             "that date at or after those seconds, then that many records on).")
        .def("feed",
             [](rw_kfflib::L1Scan& s, py::buffer block) {
                 // The buffer's size counts items, not bytes: an array of 4 items of 8 bytes gives
                 // a view of 32. The bytes are not copied here; b keeps the caller's buffer
                 // exported for as long as the view is in use.
                 const py::buffer_info b = block.request();
                 const std::string_view bytes(static_cast<const char*>(b.ptr),
                                              static_cast<std::size_t>(b.size * b.itemsize));
                 // Declared after b, so it is destroyed first: the interpreter lock is back before
                 // b releases the buffer, which needs it.
                 Unlocked unlocked;
                 return s.feed(bytes);
             },
             "block"_a, "The next bytes of the file; False once the scan needs no more.")
        .def("finish",
             [](rw_kfflib::L1Scan& s) {
                 // Record numbers below 0 stand for none and become None; 0 is passed on as a
                 // number, so a caller must test against None and not for truth.
                 const rw_kfflib::ScanResult r = s.finish();
                 return py::dict("mission"_a = py::bytes(r.mission), "expename"_a = py::bytes(r.expename),
                                 "satnum"_a = r.satnum, "dataformat"_a = py::bytes(r.dataformat),
                                 "calibration_name"_a = py::bytes(r.calibration_name),
                                 "sampling_frequency"_a = py::bytes(r.sampling_frequency), "first"_a = stamp(r.first),
                                 "last"_a = stamp(r.last), "earliest"_a = stamp(r.earliest),
                                 "latest"_a = stamp(r.latest), "records"_a = r.records,
                                 "steps_back"_a = r.steps_back,
                                 "first_step_back"_a = r.first_step_back < 0 ? py::object(py::none())
                                                                             : py::int_(r.first_step_back),
                                 "ended"_a = r.ended,
                                 "half_record"_a = r.half_record < 0 ? py::object(py::none())
                                                                     : py::int_(r.half_record),
                                 "half_stamp"_a = stamp(r.half_stamp));
             },
             "What the scan found: a dict of the header's texts (bytes as written), the calibration file's name, "
             "the stamps (text, year, month, day, hour, minute, second, fraction digits), the record count, the "
             "steps back and whether an end marker closed the records. ScanError saying why when the file cannot "
             "give them.");
    m.def("parse_stamp",
          [](py::bytes text) {
              const auto s = rw_kfflib::parse_stamp(std::string(text));
              // The cast gives both branches of the conditional the type py::object, the one stamp
              // returns.
              return s ? stamp(*s) : py::object(py::none());
          },
          "text"_a, "A record time stamp as the scan reads it (see L1Scan.finish), None when it does not read.");
    m.def("stamp_columns", &rw_kfflib::stamp_columns, "dataformat"_a,
          "Columns (first, end) from 0 of the time stamp in a record of that format; ScanError when its first "
          "field is not a text field.");
    m.def("calibration_name",
          [](py::bytes mission, py::bytes expename, int satnum) {
              // Bytes both ways, so header values taken from finish can be passed straight in
              // without decoding.
              return py::bytes(rw_kfflib::calibration_name(std::string(mission), std::string(expename), satnum));
          },
          "mission"_a, "expename"_a, "satnum"_a, "The calibration file a run opens for those header values.");
}

}  // namespace velmor_py
