/*
 * Turns the core's static layout tables into Python lists and dicts, so that Python code can work
 * from the same rows as the core. layout_table walks the dataset's tables in their own order and
 * adds the wave analysis' description, which waves_table resolves variable by variable.
 * Enumerations go out as words, text views as str, and typed values through attribute_value, so
 * that a number keeps the type of its row. Nothing is cached: a call builds new objects from the
 * tables.
 */
#include "table.hpp"

#include <pybind11/stl.h>

#include "columns.hpp"
#include "dataset.hpp"
#include "datasetlib/layout.hpp"

namespace velmor_py {

using namespace pybind11::literals;
namespace layout = datasetlib::layout;

namespace {

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// scope added without its word; at run time such a value comes out as "?".
const char* scope_name(layout::Scope s) {
    switch (s) {
        case layout::Scope::all: return "all";
        case layout::Scope::single: return "single";
        case layout::Scope::continuous: return "continuous";
    }
    return "?";
}

// These words are what Python code compares against, so changing one changes the interface. As in
// scope_name, a source without a case here gives "?".
const char* from_name(layout::From f) {
    switch (f) {
        case layout::From::fixed: return "fixed";
        case layout::From::numbers: return "numbers";
        case layout::From::step_long_name: return "step_long_name";
        case layout::From::unit_valid_min: return "unit_valid_min";
        case layout::From::unit_valid_max: return "unit_valid_max";
        case layout::From::data_min: return "data_min";
        case layout::From::data_max: return "data_max";
        case layout::From::anomaly_codes: return "anomaly_codes";
        case layout::From::anomaly_names: return "anomaly_names";
        case layout::From::step_units: return "step_units";
        case layout::From::step_fieldnam: return "step_fieldnam";
        case layout::From::step_catdesc: return "step_catdesc";
        case layout::From::step_number: return "step_number";
        case layout::From::panel_title: return "panel_title";
        case layout::From::grid_long_name: return "grid_long_name";
        case layout::From::grid_units: return "grid_units";
        case layout::From::grid_fieldnam: return "grid_fieldnam";
        case layout::From::grid_catdesc: return "grid_catdesc";
        case layout::From::grid_scaletyp: return "grid_scaletyp";
        case layout::From::grid_valid_min: return "grid_valid_min";
        case layout::From::grid_valid_max: return "grid_valid_max";
        case layout::From::analysis: return "analysis";
        // The words for of_export and of_source go without the prefix, unlike the others, which
        // repeat the enumerator.
        case layout::From::of_export: return "export";
        case layout::From::of_source: return "source";
        case layout::From::left_out: return "left_out";
    }
    return "?";
}

py::str sv(std::string_view s) { return text(std::string(s)); }

// Splits at commas without trimming: "a,b" gives ("a", "b"), while "a, b" would keep the space in
// the second name. An empty text gives the empty tuple, that of a scalar.
py::tuple dims_of(std::string_view dims) {
    py::list out;
    while (!dims.empty()) {
        const std::size_t comma = dims.find(',');
        // With no comma left, find gives npos and substr takes the whole remainder, which is the
        // last name.
        out.append(sv(dims.substr(0, comma)));
        // Leaving here is needed: npos + 1 wraps to 0, so remove_prefix would take nothing off and
        // the loop would never end.
        if (comma == std::string_view::npos) break;
        dims.remove_prefix(comma + 1);
    }
    return py::tuple(out);
}

// A number of a row's type as Python takes it (a numpy scalar).
py::object number_of(datasetlib::Type type, double number) {
    // Goes through a one-number attribute so that attribute_value makes the conversion, the same
    // one fixed rows get.
    datasetlib::Attribute at;
    at.type = type;
    at.numbers = {number};
    return attribute_value(at);
}

// The fixed value of an attribute row (a text, a number, the numbers of its text); None for the others.
py::object fixed_value(const layout::AttributeRow& a) {
    datasetlib::Attribute at;
    at.type = a.type;
    // The type decides which member of the attribute is filled: the row's text for a text,
    // otherwise its number as a list of one.
    if (a.from == layout::From::fixed) {
        if (a.type == datasetlib::Type::text) at.text = std::string(a.text);
        else at.numbers = {a.number};
        return attribute_value(at);
    }
    if (a.from == layout::From::numbers && a.type != datasetlib::Type::text) {
        std::string_view t = a.text;
        // Takes one number a turn: "1 2.5 3" gives 1, then 2.5, then 3, where no space is left and
        // t becomes empty. The numbers must be parted by single spaces, as two in a row leave an
        // empty piece on which std::stod throws. An empty text gives no numbers.
        while (!t.empty()) {
            const std::size_t b = t.find(' ');
            at.numbers.push_back(std::stod(std::string(t.substr(0, b))));
            t = b == std::string_view::npos ? std::string_view() : t.substr(b + 1);
        }
        return attribute_value(at);
    }
    // None tells the caller that the value comes from elsewhere; waves_table replaces it for the
    // sources it can resolve.
    return py::none();
}

// The wave analysis' description: its variables in the order written, each with its attributes in
// the order written, a grid's rows resolved from its grid row. An attribute: name, type, from and
// value: the value itself (fixed, numbers, a grid's), the text whose {fields} the analysis fills in
// (analysis), the export's variable whose attribute of that name it is (export), None (data_min,
// data_max: the extremes of the values, else the valid range).
py::dict waves_table() {
    py::list variables;
    py::list grids;
    // The grids' names are also listed by themselves, so that a caller can tell them from the
    // other variables, whose entries have the same form.
    for (const auto& g : layout::waves_grid_rows()) grids.append(sv(g.name));
    for (const auto& v : layout::waves_variables()) {
        // Stays null for a variable that is not a grid. It points into the range waves_grid_rows
        // gives and is used within this turn only.
        const layout::WavesGridRow* grid = nullptr;
        for (const auto& g : layout::waves_grid_rows())
            if (g.name == v.name) grid = &g;
        py::list attributes;
        for (const auto& a : layout::waves_attributes()) {
            // A row is kept when it names this variable, or when it is one of the rows shared by
            // the grids and this variable is a grid. The rows are tested in table order, so shared
            // and own attributes come out interleaved as the table has them.
            if (a.var != v.name && !(grid && a.var == layout::waves_grids)) continue;
            const char* from = from_name(a.from);
            py::object value = fixed_value(a);
            // The grid_ cases read through grid without a test, so a row with such a source must
            // stand under waves_grids or under a variable that has a grid row. Their source is
            // reported as "fixed" because the value is settled here, and the caller need not know
            // of grid rows.
            switch (a.from) {
            case layout::From::grid_long_name: value = sv(grid->long_name); from = "fixed"; break;
            case layout::From::grid_fieldnam: value = sv(grid->fieldnam); from = "fixed"; break;
            case layout::From::grid_catdesc: value = sv(grid->catdesc); from = "fixed"; break;
            case layout::From::grid_scaletyp: value = sv(grid->scaletyp); from = "fixed"; break;
            // The limit takes the type of the attribute row, so the same grid row can serve
            // attributes of different types.
            case layout::From::grid_valid_min: value = number_of(a.type, grid->valid_min); from = "fixed"; break;
            case layout::From::grid_valid_max: value = number_of(a.type, grid->valid_max); from = "fixed"; break;
            case layout::From::grid_units:
                // A grid row without units has units that depend on the analysis, so the value
                // becomes a {field} text and the source "analysis", which tells the caller to fill
                // it in. Units that are given go out as they stand, as "fixed".
                if (grid->units.empty()) {
                    value = py::str("{power_units}");
                    from = "analysis";
                } else {
                    value = sv(grid->units);
                    from = "fixed";
                }
                break;
            case layout::From::analysis:
            case layout::From::of_export: value = sv(a.text); break;
            // The other sources keep what fixed_value gave: the value for fixed and numbers, None
            // for the rest, such as data_min.
            default: break;
            }
            attributes.append(py::dict("name"_a = sv(a.name), "type"_a = sv(layout::type_word(a.type)),
                                       "from"_a = from, "value"_a = value));
        }
        variables.append(py::dict("name"_a = sv(v.name), "type"_a = sv(layout::type_word(v.type)),
                                  "dims"_a = dims_of(v.dims), "coordinate"_a = v.coordinate,
                                  "attributes"_a = attributes));
    }
    py::dict texts;
    // Keyed by name, so of two rows with one name the later would replace the earlier.
    for (const auto& t : layout::waves_texts()) texts[sv(t.name)] = sv(t.text);
    py::list globals;
    for (const auto& g : layout::waves_globals())
        globals.append(py::dict("name"_a = sv(g.name), "type"_a = sv(layout::type_word(g.type)),
                                "from"_a = from_name(g.from), "value"_a = sv(g.text)));
    // The globals' values are the rows' texts as they stand, whatever the type given beside them;
    // unlike the variables' attributes they are not converted.
    return py::dict("variables"_a = variables, "grids"_a = grids, "texts"_a = texts, "globals"_a = globals,
                    "istp_globals"_a = sv(layout::waves_istp_globals));
}

}  // namespace

py::dict layout_table() {
    py::list dimensions;
    for (const auto& d : layout::dimensions())
        dimensions.append(py::dict("name"_a = sv(d.name), "scope"_a = scope_name(d.scope),
                                   "unlimited"_a = d.unlimited, "length_doc"_a = sv(d.length_doc),
                                   "doc"_a = sv(d.doc)));
    py::list variables;
    // step_data marks the variables whose column is the step data, so that a caller need not know
    // the core's column enumeration.
    for (const auto& v : layout::variables())
        variables.append(py::dict("name"_a = sv(v.name), "type"_a = sv(layout::type_word(v.type)),
                                  "dims"_a = dims_of(v.dims), "scope"_a = scope_name(v.scope),
                                  "chunk"_a = v.storage.chunk, "compressed"_a = v.storage.compressed,
                                  "fill"_a = v.storage.fill, "step_data"_a = v.column == layout::Column::step_data,
                                  "doc"_a = sv(v.doc)));
    py::list attributes;
    for (const auto& a : layout::attributes()) {
        // Stays None for a source other than fixed and numbers; the word under "from" then tells
        // where the value comes from.
        py::object value = py::none();
        if (a.from == layout::From::fixed) {
            datasetlib::Attribute at;
            at.type = a.type;
            at.text = std::string(a.text);
            // The text is set for every type but the number only for numeric ones, so a text
            // attribute has an empty number list.
            if (a.type != datasetlib::Type::text) at.numbers = {a.number};
            value = attribute_value(at);
        } else if (a.from == layout::From::numbers) {
            // Here the list stays a str, where fixed_value would parse it: a row "0 1" gives "0 1"
            // and not two numbers.
            value = sv(a.text);   // the numbers as the row's text gives them
        }
        // A row for the data variables as a group has no single name: it goes out with var None
        // and data_variables True, any other with its variable's name and False. The group's
        // marker itself is thus not shown to Python as a variable name.
        const bool every_step = a.var == layout::data_variables;
        attributes.append(py::dict("var"_a = every_step ? py::object(py::none()) : py::object(sv(a.var)),
                                   "data_variables"_a = every_step, "name"_a = sv(a.name),
                                   "type"_a = sv(layout::type_word(a.type)), "from"_a = from_name(a.from),
                                   "value"_a = value));
    }
    py::list steps;
    // A step without a long name of its own takes its fieldnam, so long_name is empty only when
    // both are.
    for (const auto& s : layout::steps())
        steps.append(py::dict("step"_a = s.step, "name"_a = sv(s.name), "units"_a = sv(s.units),
                              "fieldnam"_a = sv(s.fieldnam), "catdesc"_a = sv(s.catdesc), "doc"_a = sv(s.doc),
                              "long_name"_a = sv(s.long_name.empty() ? s.fieldnam : s.long_name)));
    py::list globals;
    for (const auto& g : layout::globals())
        globals.append(py::dict("name"_a = sv(g.name), "doc"_a = sv(g.doc), "user"_a = g.user));
    py::list units;
    for (const auto& u : layout::unit_ranges())
        units.append(py::dict("units"_a = sv(u.units), "min"_a = u.min, "max"_a = u.max));
    py::list header;
    for (const auto& h : layout::header_attributes())
        header.append(py::dict("name"_a = sv(h.name), "type"_a = sv(layout::type_word(h.type)), "count"_a = h.count,
                               "doc"_a = sv(h.doc)));
    return py::dict("dimensions"_a = dimensions, "variables"_a = variables, "attributes"_a = attributes,
                    "steps"_a = steps, "globals"_a = globals, "header_attributes"_a = header,
                    "fill_value"_a = layout::fill_value, "unit_ranges"_a = units,
                    "user_placeholder"_a = sv(layout::user_placeholder), "waves"_a = waves_table());
}

}  // namespace velmor_py
