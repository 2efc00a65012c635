// Shared helpers of the L1 reader tests: L1 files built line by line in a
// scratch directory, stdout capture and the run-ending outcomes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "rw_kfflib/rw_kfflib.hpp"
#include "textfields/process.hpp"
#include "test_common/support.hpp"

namespace kff_test {

inline std::string pad(std::string s, size_t n) {
    if (s.size() < n) s.append(n - s.size(), ' ');
    return s;
}

// A parameter line: label in columns 1-37, value from column 38.
inline std::string pline(const std::string& label, const std::string& value) { return pad(label, 37) + value; }

// An integer right-justified in w columns.
inline std::string ifield(long v, int w) {
    char b[64];
    std::snprintf(b, sizeof b, "%*ld", w, v);
    return b;
}

// The 38 lines after "START MANDATORY_PARAMETERS", one label per line.
inline std::vector<std::string> default_header() {
    return {
        pline("FILE_NAME_IGNORED", "ignored line 1"),
        pline("FILE_ID", "L1_WAVEFORM_0324"),
        pline("FILE_CLASS", "CLASS_A"),
        pline("FILE_VERSION", "V01"),
        pline("CREATION_DATE", "2007-04-01T10:00:00Z"),
        pline("MISSION_SECTION", "ignored line 6"),
        pline("MISSION", "MISSIONX"),
        pline("SATELLITE_NAME", "SAT-1"),
        pline("SATELLITE_NUMBER", ifield(3, 7)),
        pline("EXPERIMENT_NAME", "SCMEXP"),
        pline("EXPERIMENT_MODE", "NORMAL"),
        pline("INSTRUMENT_TYPE", "SEARCHCOIL"),
        pline("MEASUREMENT_TYPE", "WAVEFORM"),
        pline("DATA_SECTION", "ignored line 14"),
        pline("DATA_LABEL", "B_WAVE"),
        pline("DATA_FORM", "ASCII"),
        pline("DATA_DIMENSION", ifield(3, 7)),
        pline("DATA_TYPE", "REAL"),
        pline("DATA_REPRESENTATION", "VECTOR"),
        pline("DATA_COORDINATES", "SENSOR"),
        pline("DATA_UNITS", "VOLT"),
        pline("DATA_FILL", "2.5"),
        pline("INDEX_SECTION", "ignored line 23"),
        pline("INDEX_LABEL", "TIME"),
        pline("INDEX_FORM", "ISO"),
        pline("INDEX_DIMENSION", ifield(1, 7)),
        pline("INDEX_TYPE", "CHAR"),
        pline("INDEX_UNITS", "UTC"),
        pline("INDEX_PROPERTY", "INCREASING"),
        pline("INDEX_EXTENSION", "NONE"),
        pline("INDEX_EXT_FORMAT", "NONE"),
        pline("FORMAT_SECTION", "ignored line 32"),
        pline("DATA_FORMAT", "(A29,F10.3,F10.3,3E14.5)"),
        pline("NB_FIELDS", ifield(6, 7)),
        pline("IGNORED_35", "x"),
        pline("IGNORED_36", "x"),
        pline("IGNORED_37", "x"),
        pline("SUBTITLE", "Test subtitle of the L1 reader"),
    };
}

// Constant-data line: label 1-37, units 38-51, value from 52.
inline std::string cline(const std::string& label, const std::string& units, const std::string& value) {
    return pad(label, 37) + pad(units, 14) + value;
}

struct ConEntry {
    std::string stamp = "2007-03-24T00:00:00.000000Z";
    std::string period = "4.0000000000000E+00";
    std::string ra = "1.235000E+02";
    std::string de = "-6.225000E+01";
};

// The constant-data section from its first (ignored) line to the column line.
inline std::vector<std::string> con_section(const std::vector<ConEntry>& e, const std::string& count_line = "") {
    std::vector<std::string> v;
    v.push_back("CONSTANT DATA HEADER (ignored)");
    v.push_back(count_line.empty() ? cline("NB_CONSTANT_DATA", "none", ifield(static_cast<long>(e.size()), 8))
                                   : count_line);
    for (const auto& c : e) {
        v.push_back("ENTRY (ignored)");
        v.push_back(cline("SPIN_TIME", "ISO", c.stamp));
        v.push_back(cline("SPIN_PERIOD", "s", c.period));
        v.push_back(cline("SPIN_AXIS_RA", "deg", c.ra));
        v.push_back(cline("SPIN_AXIS_DEC", "deg", c.de));
    }
    v.push_back("free line after the constant data");
    v.push_back("START INDEXED_DATA");
    v.push_back("TIME                         FE        PHASE     BX            BY            BZ");
    return v;
}

// A record in the default format (A29,F10.3,F10.3,3E14.5).
inline std::string record(const std::string& stamp, double fe, double sph, double x, double y, double z) {
    char b[160];
    std::snprintf(b, sizeof b, "%-29s%10.3f%10.3f%14.5E%14.5E%14.5E", stamp.c_str(), fe, sph, x, y, z);
    return b;
}

inline std::string join(const std::vector<std::string>& lines, const std::string& eol = "\n") {
    std::string s;
    for (const auto& l : lines) s += l + eol;
    return s;
}

using test_common::split_lines;

// What a call did: its standard output and, when it ended the run, how.
struct Outcome {
    std::string out;
    bool ended = false;
    int status = -1;
    std::string message;
};

inline Outcome run(const std::function<void()>& f) {
    Outcome o;
    test_common::Ending e;
    o.out = test_common::capture_stdout([&] { e = test_common::ending_of(f); });
    o.ended = !e.returned;
    o.status = e.status;
    o.message = e.message;
    return o;
}

// A scratch directory per test; stops and fatal conditions throw.
class KffTest : public ::testing::Test {
protected:
    void SetUp() override {
        textfields::throw_on_exit();
        textfields::set_quiet_exit(true);
    }

    // Writes the text to a file of the scratch directory and opens it.
    std::string write(const std::string& name, const std::string& text) {
        test_common::spit(dir_ / name, text);
        return (dir_ / name).string();
    }
    void open(const std::string& name, const std::string& text) {
        path_ = write(name, text);
        ASSERT_TRUE(reader_.open(path_));
    }
    // Same, for the file <stem><i>.kff of a table of cases.
    void open(const std::string& stem, size_t i, const std::string& text) {
        std::string name = stem;
        name += std::to_string(i);
        name += ".kff";
        open(name, text);
    }
    std::string next() {
        std::string_view v;
        if (!reader_.next_line(v)) return "<eof>";
        return std::string(v);
    }

    test_common::ScratchDir scratch_{"kff"};
    std::filesystem::path dir_ = scratch_.path();
    std::string path_;
    textfields::TextReader reader_;
};

}  // namespace kff_test
