#include "columns.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace velmor_py {

using namespace pybind11::literals;

py::str text(const std::string& s) {
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

std::size_t fill_to_nan(py::array a, double fill) {
    std::size_t replaced = 0;
    auto run = [&](auto* p, auto f) {
        const auto nan = std::numeric_limits<std::remove_pointer_t<decltype(p)>>::quiet_NaN();
        const py::ssize_t n = a.size();
        for (py::ssize_t i = 0; i < n; ++i)
            if (p[i] == f) {
                p[i] = nan;
                ++replaced;
            }
    };
    if (!(a.flags() & py::array::c_style) || !a.writeable())
        throw std::invalid_argument("fill_to_nan needs a writeable contiguous array");
    if (a.dtype().is(py::dtype::of<float>()))
        run(static_cast<float*>(a.mutable_data()), static_cast<float>(fill));
    else if (a.dtype().is(py::dtype::of<double>()))
        run(static_cast<double*>(a.mutable_data()), fill);
    else
        throw std::invalid_argument("fill_to_nan needs a float32 or float64 array");
    return replaced;
}

py::object to_datetime64(py::array a, double ns_per_unit, std::int64_t ref_ns) {
    if (!a.dtype().is(py::dtype::of<double>()) || !(a.flags() & py::array::c_style) || !a.writeable())
        throw std::invalid_argument("to_datetime64 needs a writeable contiguous float64 array");
    double* p = static_cast<double*>(a.mutable_data());
    const py::ssize_t n = a.size();
    // Every value first: the array is changed only when all fit (NaT aside).
    constexpr double limit = 9.2e18;
    for (py::ssize_t i = 0; i < n; ++i) {
        const double ns = p[i] * ns_per_unit;
        if (std::isnan(ns)) continue;
        if (!(std::fabs(ns) < limit) || std::fabs(static_cast<double>(ref_ns) + ns) >= limit) return py::none();
    }
    for (py::ssize_t i = 0; i < n; ++i) {
        const double ns = p[i] * ns_per_unit;
        const std::int64_t t = std::isnan(ns) ? std::numeric_limits<std::int64_t>::min()
                                              : static_cast<std::int64_t>(ns) + ref_ns;
        std::memcpy(&p[i], &t, sizeof t);
    }
    return a.attr("view")("datetime64[ns]");
}

}  // namespace velmor_py
