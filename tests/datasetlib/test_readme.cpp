// The README of the export documents the layout table: every row of the
// table has its line in the README's tables, and every line of those tables
// is a row of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "datasetlib/layout.hpp"
#include "test_common/support.hpp"

namespace {

using namespace datasetlib::layout;

std::string tick(std::string_view s) { return std::string("`").append(s).append("`"); }

std::string row(std::initializer_list<std::string> cells) {
    std::string r = "|";
    for (const std::string& c : cells) r += " " + c + " |";
    return r;
}

std::string dims_text(std::string_view dims) {
    std::string out = "(";
    bool first = true;
    while (!dims.empty()) {
        const std::size_t c = dims.find(',');
        out += (first ? "" : ", ") + tick(dims.substr(0, c));
        first = false;
        dims = c == std::string_view::npos ? std::string_view() : dims.substr(c + 1);
    }
    return out + ")";
}

// The README lines the table gives, one per row.
std::vector<std::string> expected_lines() {
    std::vector<std::string> out;
    for (const DimensionRow& d : dimensions())
        out.push_back(row({tick(d.name), std::string(d.length_doc), std::string(d.doc)}));
    for (const VariableRow& v : variables())
        if (v.column != Column::step_data)
            out.push_back(row({tick(v.name), dims_text(v.dims), std::string(type_word(v.type)), std::string(v.doc)}));
    for (const StepRow& s : steps())
        out.push_back(
            row({std::to_string(s.step), tick(s.name), std::string(s.units), std::string(s.doc)}));
    for (const AttributeRow& a : attributes())
        if (a.var == data_variables) out.push_back(row({tick(a.name), std::string(a.doc)}));
    for (const GlobalRow& g : globals()) out.push_back(row({tick(g.name), std::string(g.doc)}));
    for (const UnitRange& u : unit_ranges()) out.push_back(row({tick(u.units), std::string(u.doc)}));
    for (const HeaderRow& h : header_attributes()) {
        std::string type = h.type == datasetlib::Type::text ? "text" : std::string(type_word(h.type));
        if (h.count > 1) type.append("[").append(std::to_string(h.count)).append("]");
        out.push_back(row({tick(h.name), type, std::string(h.doc)}));
    }
    return out;
}

TEST(LayoutReadme, EveryRowOfTheTableIsInTheReadmeAndEveryTableLineIsARow) {
    const std::string readme = test_common::slurp(std::string(VELMOR_SOURCE_DIR) + "/tools/export/README.md");
    ASSERT_FALSE(readme.empty());
    const std::vector<std::string> lines = test_common::split_lines(readme);
    const std::set<std::string> have(lines.begin(), lines.end());
    const std::vector<std::string> want = expected_lines();
    for (const std::string& w : want) EXPECT_TRUE(have.count(w)) << "the README lacks the line\n" << w;

    // The other way: table lines that name a dimension, variable or
    // attribute in their first cell (or a step number) are rows of the table.
    const std::set<std::string> wanted(want.begin(), want.end());
    for (const std::string& l : lines) {
        const bool names = l.rfind("| `", 0) == 0;
        const bool step = l.size() > 4 && l.rfind("| ", 0) == 0 && std::isdigit(static_cast<unsigned char>(l[2])) &&
                          l.substr(3, 4) == " | `";
        if (names || step) {
            EXPECT_TRUE(wanted.count(l)) << "a README line that is no row of the table\n" << l;
        }
    }
}

TEST(LayoutTable, NamesAreUniqueAndEveryAttributeBelongsToAVariable) {
    std::set<std::string> vars;
    for (const VariableRow& v : variables())
        if (v.column != Column::step_data) {
            EXPECT_TRUE(vars.insert(std::string(v.name)).second) << v.name;
        }
    for (const StepRow& s : steps()) {
        EXPECT_TRUE(vars.insert(std::string(s.name)).second) << s.name;
        EXPECT_EQ(step(s.step), &s);
    }
    std::set<std::pair<std::string, std::string>> seen;
    for (const AttributeRow& a : attributes()) {
        EXPECT_TRUE(a.var == data_variables || vars.count(std::string(a.var))) << a.var;
        EXPECT_TRUE(seen.insert({std::string(a.var), std::string(a.name)}).second) << a.var << " " << a.name;
    }
    EXPECT_EQ(step(0), nullptr);
    EXPECT_EQ(step(99), nullptr);
}

TEST(LayoutTable, TheWaveAnalysisRowsBelongToItsVariablesAndTakeWhatExists) {
    // Every attribute row of the analysis names one of its variables or its grids, once; every grid
    // is one of its variables along (time, frequency); a row of the export's names an attribute the
    // export's variable has, fixed; the grids' rows only for them, whose valid range is a range.
    std::set<std::string> vars, grids;
    for (const WavesVariableRow& v : waves_variables()) EXPECT_TRUE(vars.insert(std::string(v.name)).second) << v.name;
    for (const WavesGridRow& g : waves_grid_rows()) {
        EXPECT_TRUE(grids.insert(std::string(g.name)).second) << g.name;
        const auto v = std::find_if(waves_variables().begin(), waves_variables().end(),
                                    [&](const WavesVariableRow& r) { return r.name == g.name; });
        ASSERT_NE(v, waves_variables().end()) << g.name;
        EXPECT_EQ(v->dims, "time,frequency");
        EXPECT_LT(g.valid_min, g.valid_max) << g.name;
    }
    std::set<std::pair<std::string, std::string>> seen;
    for (const AttributeRow& a : waves_attributes()) {
        EXPECT_TRUE(a.var == waves_grids || vars.count(std::string(a.var))) << a.var;
        EXPECT_TRUE(seen.insert({std::string(a.var), std::string(a.name)}).second) << a.var << " " << a.name;
        const bool of_grid = a.from >= From::grid_long_name && a.from <= From::grid_valid_max;
        EXPECT_TRUE(!of_grid || a.var == waves_grids) << a.var << " " << a.name;
        if (a.from != From::of_export) continue;
        const auto found = std::find_if(attributes().begin(), attributes().end(), [&](const AttributeRow& e) {
            return e.var == a.text && e.name == a.name && e.from == From::fixed;
        });
        EXPECT_NE(found, attributes().end()) << a.var << " " << a.name << " of the export's " << a.text;
    }
    // Its globals: each once, the ISTP ones of the export in one place; a global of the source it
    // takes is a header attribute of the export's, one it leaves out a global of the export's.
    std::set<std::string> globals_seen;
    int istp = 0;
    for (const WavesGlobalRow& g : waves_globals()) {
        EXPECT_TRUE(globals_seen.insert(std::string(g.name)).second) << g.name;
        istp += g.name == waves_istp_globals;
        if (g.from == From::of_source) {
            EXPECT_TRUE(std::any_of(header_attributes().begin(), header_attributes().end(),
                                    [&](const HeaderRow& h) { return h.name == g.text; })) << g.name;
        }
        if (g.from == From::left_out) {
            EXPECT_TRUE(std::any_of(globals().begin(), globals().end(),
                                    [&](const GlobalRow& e) { return e.name == g.name; })) << g.name;
        }
    }
    EXPECT_EQ(istp, 1);
}

}  // namespace
