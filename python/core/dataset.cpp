/*
 * Hands a finished dataset to Python as one dict, moving numeric columns into numpy arrays instead
 * of copying them. to_python goes through the variables in order, checks their sizes against the
 * dimensions, then takes the columns, so a dataset serves for one call. Attributes are copied
 * through attribute_value, and a variable declared the same as an earlier one shares that one's
 * array object.
 */
#include "dataset.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <vector>

#include "columns.hpp"

namespace velmor_py {

using namespace pybind11::literals;

namespace {

// The names double as numpy dtype names in attribute_value, so they must stay valid there; "text"
// goes to the info dict alone, since text attributes return before a dtype is needed.
const char* type_name(datasetlib::Type t) {
    switch (t) {
        case datasetlib::Type::int32: return "int32";
        case datasetlib::Type::int64: return "int64";
        case datasetlib::Type::int8: return "int8";
        case datasetlib::Type::float32: return "float32";
        case datasetlib::Type::float64: return "float64";
        case datasetlib::Type::text: return "text";
    }
    return "?";
}

// The vector is empty after this call, so v.size() has to be checked before it.
py::array column(datasetlib::Variable& v, const std::vector<py::ssize_t>& shape) {
    using datasetlib::Type;
    switch (v.type) {
        case Type::int32: return take(v.i32, shape);
        case Type::int64: return take(v.i64, shape);
        case Type::int8: return take(v.i8, shape);
        case Type::float32: return take(v.f32, shape);
        case Type::float64: return take(v.f64, shape);
        case Type::text: {
            py::list items;
            for (const std::string& s : v.text) items.append(text(s));
            // The strings live on as Python objects, so the C++ copies are freed before numpy
            // builds its array.
            v.text = std::vector<std::string>();
            // dtype object holds str of different lengths without padding; the flat list is then
            // shaped to the dimensions.
            py::array out = py::module_::import("numpy").attr("array")(items, "dtype"_a = "object");
            return out.attr("reshape")(py::tuple(py::cast(shape)));
        }
    }
    throw std::logic_error("variable " + v.name + " of an unknown type");
}

}  // namespace

py::object attribute_value(const datasetlib::Attribute& a) {
    using datasetlib::Type;
    if (a.type == Type::text) return text(a.text);
    const char* dtype = type_name(a.type);
    py::module_ np = py::module_::import("numpy");
    // Without the explicit dtype numpy would choose one from the list, and the attribute's
    // declared type would be lost. No numbers at all give an empty array.
    py::array values = np.attr("array")(py::cast(a.numbers), "dtype"_a = dtype);
    // One number is a scalar (a netCDF attribute of length 1 reads back as one).
    if (a.numbers.size() == 1) return values[py::int_(0)];
    return values;
}

py::dict to_python(datasetlib::Dataset& ds) {
    py::list dims;
    for (const auto& d : ds.dimensions) dims.append(py::make_tuple(d.name, d.length, d.unlimited));

    py::list vars;
    // The arrays handed out so far: a variable the same as another gets that
    // one's array (one column, two names).
    py::dict arrays;
    for (auto& v : ds.variables) {
        std::vector<py::ssize_t> shape;
        // Starting from 1 makes a variable without dimensions hold one value, in an array of shape
        // (); dimensions of 3 and 4 ask for 12.
        std::size_t total = 1;
        for (const std::string& name : v.dims) {
            const datasetlib::Dimension* d = ds.dimension(name);
            if (!d) throw std::logic_error("variable " + v.name + " on an unknown dimension " + name);
            shape.push_back(static_cast<py::ssize_t>(d->length));
            total *= d->length;
        }
        if (v.same_as.empty() && v.size() != total)
            throw std::logic_error("variable " + v.name + " holds " + std::to_string(v.size()) +
                                   " values for dimensions of " + std::to_string(total));
        py::dict attrs;
        for (const auto& a : v.attributes) attrs[text(a.name)] = attribute_value(a);
        py::dict info("type"_a = type_name(v.type), "data"_a = v.data, "step"_a = v.step,
                      "chunk"_a = v.storage.chunk, "compressed"_a = v.storage.compressed,
                      "fill"_a = v.storage.fill, "same_as"_a = v.same_as);
        py::object values;
        if (v.same_as.empty()) {
            values = column(v, shape);
        } else {
            if (!arrays.contains(text(v.same_as)))
                throw std::logic_error("variable " + v.name + " the same as " + v.same_as + ", which comes later");
            // The same object goes out under both names, so a change through one shows in the
            // other. Its shape is that of the earlier variable; the shape computed above is not
            // applied.
            values = arrays[text(v.same_as)];
        }
        // Shared arrays are entered too, so a later variable may name one of these as its source.
        arrays[text(v.name)] = values;
        vars.append(py::make_tuple(v.name, py::tuple(py::cast(v.dims)), values, attrs, info));
    }

    py::dict attrs;
    for (const auto& a : ds.attributes) attrs[text(a.name)] = attribute_value(a);
    py::list warnings;
    for (const std::string& w : ds.warnings) warnings.append(text(w));
    const datasetlib::Counts& c = ds.counts;
    py::dict counts("has_header"_a = c.has_header, "windows"_a = c.windows, "samples"_a = c.samples,
                    "windows_without_panel"_a = c.windows_without_panel,
                    "windows_after_gap"_a = c.windows_after_gap,
                    "run_windows"_a = py::make_tuple(c.run_windows[0], c.run_windows[1]),
                    "run_samples_taken"_a = py::make_tuple(c.run_samples_taken[0], c.run_samples_taken[1]),
                    "fill_samples"_a = c.fill_samples, "fill_stretches"_a = c.fill_stretches,
                    "holes"_a = c.holes);
    return py::dict("dimensions"_a = dims, "variables"_a = vars, "attributes"_a = attrs,
                    "warnings"_a = warnings, "counts"_a = counts, "continuous"_a = ds.continuous);
}

}  // namespace velmor_py
