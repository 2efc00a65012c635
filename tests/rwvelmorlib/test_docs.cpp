// docs/result.md against the result-file reader and writer: the page's
// table of header labels is the writer's table, the labels of a window and
// of a panel are the ones in its example (a file the program wrote), and the
// reader reads the example as the page says.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "header_table.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "test_common/docs.hpp"
#include "test_common/support.hpp"
#include "textfields/io.hpp"

namespace {

using test_common::doc_table;
using test_common::unquoted;
using textfields::FixedText;

std::string trimmed(const FixedText& t) { return std::string(t.view().substr(0, t.view().find_last_not_of(' ') + 1)); }

TEST(ResultDocument, HeaderLabelsAreTheWritersInOrder) {
    const std::string doc = test_common::doc_text("result.md");
    const auto rows = doc_table(doc, "Label");   // the first table of labels: the header's
    ASSERT_EQ(rows.size(), rwvelmorlib::detail::header_rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k)
        EXPECT_EQ(unquoted(rows[k][0]), rwvelmorlib::detail::header_rows[k].label) << k;
}

TEST(ResultDocument, WindowAndPanelLabelsAreThoseOfTheExampleInOrder) {
    const std::string doc = test_common::doc_text("result.md");
    const std::string example = test_common::doc_block(doc, "resu");
    ASSERT_FALSE(example.empty());
    const std::vector<std::string> lines = test_common::split_lines(example);
    // Every "| `Label:` |" row of the page's window and panel tables, in the page's order, is a line of the
    // first window of the example, in that order.
    std::vector<std::string> labels;
    for (const std::string& l : test_common::split_lines(doc)) {
        const auto cells = test_common::row_cells(l);
        if (cells.size() == 2 && cells[0].size() > 3 && cells[0].front() == '`' && cells[0].substr(cells[0].size() - 2) == ":`")
            labels.push_back(unquoted(cells[0]));
    }
    ASSERT_EQ(labels.size(), 9u);
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != "END OF FILE HEADER") ++at;
    for (const std::string& label : labels) {
        while (at < lines.size() && lines[at] != label) ++at;
        EXPECT_LT(at, lines.size()) << "not in the example's first window, in the page's order: " << label;
    }
    EXPECT_EQ(lines.back(), "END OF FILE");
}

TEST(ResultDocument, TheReaderReadsTheExampleAsThePageSays) {
    const std::string doc = test_common::doc_text("result.md");
    test_common::ScratchDir dir("resudoc");
    test_common::spit(dir / "velmor.resu", test_common::doc_block(doc, "resu"));
    textfields::TextReader unit;
    ASSERT_TRUE(unit.open((dir / "velmor.resu").string()));
    rwvelmorlib::ResuHeader h;
    const rwvelmorlib::EchoSink quiet = rwvelmorlib::EchoSink::discard();
    rwvelmorlib::rheavelmor(unit, h, quiet);
    std::vector<rwvelmorlib::ResuWindow> windows;
    for (int iseq = 1;; ++iseq) {
        rwvelmorlib::ResuWindow w;
        if (!rwvelmorlib::rseqvelmor(unit, iseq, h.nbpan, w, quiet)) break;
        windows.push_back(w);
    }
    int level = 0;
    for (int k = 0; k < 7; ++k)
        if (h.iselpa[static_cast<std::size_t>(k)] == 1) level = k + 1;
    char start[32];
    std::snprintf(start, sizeof start, "%04d-%02d-%02dT%02d:%02d:%02d", h.iyear, h.imonth, h.iday, h.ih, h.im, h.is);
    const auto taken = doc_table(doc, "Value");
    ASSERT_GE(taken.size(), 14u);
    for (const auto& row : taken) {
        const std::string name = unquoted(row[0]), value = unquoted(row[1]);
        SCOPED_TRACE(name);
        if (name == "title") EXPECT_EQ(trimmed(h.title), value);
        else if (name == "project") EXPECT_EQ(trimmed(h.project), value);
        else if (name == "scid") EXPECT_EQ(trimmed(h.scid), value);
        else if (name == "pathn1") EXPECT_EQ(trimmed(h.pathn1), value);
        else if (name == "start") EXPECT_EQ(start, value);
        else if (name == "scnum") EXPECT_EQ(h.scnum, std::stoi(value));
        else if (name == "nbp") EXPECT_EQ(h.nbp, std::stoi(value));
        else if (name == "nbseq") EXPECT_EQ(h.nbseq, std::stoi(value));
        else if (name == "level") EXPECT_EQ(level, std::stoi(value));
        else if (name == "fc") EXPECT_FLOAT_EQ(h.fc, std::stof(value));
        else if (name == "fmax") EXPECT_FLOAT_EQ(h.fmax, std::stof(value));
        else if (name == "fe") EXPECT_FLOAT_EQ(h.fe, std::stof(value));
        else if (name == "fspin") EXPECT_FLOAT_EQ(h.fspin, std::stof(value));
        else if (name == "ang2") EXPECT_FLOAT_EQ(h.ang2, std::stof(value));
        else if (name.rfind("window ", 0) == 0) {
            const std::size_t k = std::stoul(name.substr(7));
            ASSERT_LE(k, windows.size());
            const rwvelmorlib::ResuWindow& w = windows[k - 1];
            ASSERT_EQ(w.panels.size(), 1u);
            const rwvelmorlib::ResuPanel& p = w.panels[0];
            char got[200];
            std::snprintf(got, sizeof got, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%03d anomaly %d step %d points %d",
                          w.iyear, w.imonth, w.iday, w.ih, w.im, w.is, w.ims, w.imicro, w.iano, p.istep, p.npts);
            const std::size_t first = value.find(" first ");
            ASSERT_NE(first, std::string::npos);
            EXPECT_EQ(got, value.substr(0, first));
            std::istringstream xyz(value.substr(first + 7));
            float x = 0, y = 0, z = 0;
            xyz >> x >> y >> z;
            EXPECT_FLOAT_EQ(p.x[0], x);
            EXPECT_FLOAT_EQ(p.y[0], y);
            EXPECT_FLOAT_EQ(p.z[0], z);
        } else {
            ADD_FAILURE() << "the page names a value the test does not know";
        }
    }
    EXPECT_EQ(windows.size(), 2u);
}

}  // namespace
