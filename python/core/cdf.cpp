// velmor._core.write_cdf: a dataset handed from Python (in the form build
// returns) written as an ISTP CDF file by the core (datasetlib::write_cdf).
#include "cdf.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <limits>

#include "datasetlib/cdf.hpp"
#include "unlocked.hpp"

namespace velmor_py {

namespace {

using datasetlib::Attribute;
using datasetlib::Type;

// A numpy array's values into the vector of its type.
template <class T>
void fill(py::array a, std::vector<T>& out) {
    // c_style is needed because the next line copies one contiguous run of memory: a slice or a
    // transposed array is first repacked in row order. forcecast converts other kinds to T, so
    // bool or uint16 values arrive as int32.
    py::array_t<T, py::array::c_style | py::array::forcecast> c(a);
    out.assign(c.data(), c.data() + c.size());
}

// Texts are taken first, before numpy could turn them into arrays; they leave a.type at its
// default and fill a.text. Other values pass through numpy, whose dtype kind and item size choose
// the CDF type.
Attribute attribute_of(const std::string& name, py::handle value) {
    Attribute a;
    a.name = name;
    if (py::isinstance<py::str>(value)) {
        a.text = value.cast<std::string>();
        return a;
    }
    if (py::isinstance<py::bytes>(value)) {
        a.text = value.cast<std::string>();
        return a;
    }
    py::module_ np = py::module_::import("numpy");
    py::array arr = np.attr("atleast_1d")(np.attr("asarray")(value));
    const char kind = arr.dtype().kind();
    const auto size = arr.dtype().itemsize();
    if (kind == 'U' || kind == 'S' || kind == 'O') {
        // A list of texts: one text, joined by blanks.
        std::string joined;
        for (py::handle item : arr.attr("ravel")()) joined += (joined.empty() ? "" : " ") + py::str(item).cast<std::string>();
        a.text = joined;
        return a;
    }
    if (kind == 'f') {
        a.type = size == 4 ? Type::float32 : Type::float64;
    } else if (kind == 'i' && size == 1) {
        a.type = Type::int8;
    } else if (kind == 'i' || kind == 'u' || kind == 'b') {
        // A Python int is int64 to numpy: int32 when it fits.
        a.type = size <= 4 && !(kind == 'u' && size == 4) ? Type::int32 : Type::int64;
        // The value decides here, not the dtype: 5 becomes int32, 3000000000 stays int64. A numpy
        // int64 scalar or array is no Python int and remains int64.
        if (py::isinstance<py::int_>(value)) {
            const long long v = value.cast<long long>();
            a.type = v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()
                         ? Type::int32 : Type::int64;
        }
    } else {
        throw py::type_error("attribute " + name + ": of a type CDF does not hold (" +
                             py::str(arr.dtype()).cast<std::string>() + ")");
    }
    py::array_t<double, py::array::forcecast> d(arr);
    a.numbers.assign(d.data(), d.data() + d.size());
    return a;
}

}  // namespace

std::vector<std::string> write_cdf(const std::string& path, py::list dimensions, py::list variables,
                                   py::dict attributes, int gzip_level, py::object gzip) {
    datasetlib::Dataset ds;
    for (py::handle d : dimensions) {
        auto t = d.cast<py::tuple>();
        // The dimensions go in before the variables, since the loop below looks up a variable's
        // first dimension in ds.
        ds.dimensions.push_back({t[0].cast<std::string>(), t[1].cast<std::size_t>(), t[2].cast<bool>()});
    }
    for (py::handle item : variables) {
        auto t = item.cast<py::tuple>();
        datasetlib::Variable v;
        v.name = t[0].cast<std::string>();
        v.dims = t[1].cast<std::vector<std::string>>();
        py::array a = t[2].cast<py::array>();
        const char kind = a.dtype().kind();
        const auto size = a.dtype().itemsize();
        // Unsigned and bool arrays go to a signed type that holds their range: uint8, uint16 and
        // bool to int32, uint32 to int64. uint64 and float16 match no branch and end in the
        // TypeError. Unlike an attribute's Python int, an int64 array is kept as int64 even when
        // its values would fit int32.
        if (kind == 'f' && size == 4) { v.type = Type::float32; fill(a, v.f32); }
        else if (kind == 'f' && size == 8) { v.type = Type::float64; fill(a, v.f64); }
        else if (kind == 'i' && size == 1) { v.type = Type::int8; fill(a, v.i8); }
        else if ((kind == 'i' && size <= 4) || (kind == 'u' && size <= 2) || kind == 'b') { v.type = Type::int32; fill(a, v.i32); }
        else if (kind == 'i' || (kind == 'u' && size == 4)) { v.type = Type::int64; fill(a, v.i64); }
        else if (kind == 'U' || kind == 'S' || kind == 'O') {
            v.type = Type::text;
            for (py::handle s : a.attr("ravel")()) v.text.push_back(py::str(s).cast<std::string>());
        } else {
            throw py::type_error("variable " + v.name + ": of a type CDF does not hold (" +
                                 py::str(a.dtype()).cast<std::string>() + ")");
        }
        for (auto [k, val] : t[3].cast<py::dict>()) v.attributes.push_back(attribute_of(k.cast<std::string>(), val));
        // The variables along a record dimension are compressed when GZIP is asked.
        const datasetlib::Dimension* first = v.dims.empty() ? nullptr : ds.dimension(v.dims.front());
        // A variable without dimensions, or whose first dimension ds does not know, is left
        // uncompressed; a record dimension in a later place does not count.
        v.storage.compressed = first && first->unlimited;
        ds.variables.push_back(std::move(v));
    }
    for (auto [k, val] : attributes) ds.attributes.push_back(attribute_of(k.cast<std::string>(), val));
    datasetlib::CdfOptions opt;
    if (gzip_level > 0) {
        if (gzip_level > 9) throw py::value_error("gzip level " + std::to_string(gzip_level) + ": 0 to 9");
        opt.gzip_level = gzip_level;
        // The writer runs with the interpreter's lock released, so the callback takes it back
        // before it touches a Python object. The stream is copied out of the bytes object, so the
        // returned vector does not depend on Python memory.
        opt.gzip = [gzip](std::span<const unsigned char> data, int level) {
            py::gil_scoped_acquire locked;
            const py::bytes in(reinterpret_cast<const char*>(data.data()), data.size());
            const std::string out = gzip(in, level).cast<std::string>();
            return std::vector<unsigned char>(out.begin(), out.end());
        };
    }
    try {
        // The Python values are all in ds by now, which is what lets the writer run without the
        // lock. The guard ends with the try block, so the lock is held again in the handler.
        Unlocked unlocked;
        return datasetlib::write_cdf(ds, path, opt);
    } catch (const cdflib::Error& e) {
        throw py::value_error(path + ": " + e.what());
    }
}

}  // namespace velmor_py
