// Header reader: positional parameter lines, their echo and the two markers.
#include "kff_fixture.hpp"

namespace {

using kff_test::default_header;
using kff_test::join;
using kff_test::pad;
using kff_test::pline;
using kff_test::run;
using textfields::FixedText;

struct Header {
    FixedText fileid{32}, credate{32}, mission{32}, satname{32};
    int satnum = -1;
    FixedText expename{32}, expemode{32}, mea_type{32}, datalabel{32}, dataunits{32}, datacoord{32};
    int i17 = -1, i34 = -1;
    FixedText dataformat{64}, subtitle{64};

    void read(textfields::TextReader& r) {
        rw_kfflib::rkff_header(r, fileid, credate, mission, satname, satnum, expename, expemode, mea_type, datalabel,
                               dataunits, datacoord, i17, i34, dataformat, subtitle);
    }
};

std::string file_text(const std::vector<std::string>& preamble, const std::vector<std::string>& header,
                      const std::string& con_marker = "START CONSTANT_DATA", const std::string& eol = "\n") {
    std::vector<std::string> v = preamble;
    v.push_back("START MANDATORY_PARAMETERS");
    v.insert(v.end(), header.begin(), header.end());
    v.push_back("free line 1 after the parameters");
    v.push_back("START OTHER_SECTION");
    v.push_back(con_marker);
    v.push_back("first line of the constant data");
    return join(v, eol);
}

// The default header with a surplus line after the marker, and a number on
// every line that then lands on a numeric field: each value comes from the
// line before its own.
std::vector<std::string> shifted_header() {
    auto hdr = default_header();
    hdr[7] = pline("SATELLITE_NAME", "  12   trailing");
    hdr[15] = pline("DATA_FORM", "   5");
    hdr[20] = pline("DATA_UNITS", "1.0");
    hdr[24] = pline("INDEX_FORM", "   2");
    hdr[32] = pline("DATA_FORMAT", "  9");
    hdr.insert(hdr.begin(), pline("SURPLUS", "surplus line"));
    return hdr;
}

class HeaderTest : public kff_test::KffTest {};

TEST_F(HeaderTest, ReadsEveryValueFromItsLineAndEchoesTwentyNineLines) {
    for (const std::vector<std::string>& pre :
         {std::vector<std::string>{}, std::vector<std::string>{"preamble 1", "", "START MANDATORY_PARAMETERS x"}}) {
        SCOPED_TRACE(pre.size());
        open("h", pre.size(), file_text(pre, default_header()));
        Header h;
        auto o = run([&] { h.read(reader_); });
        ASSERT_FALSE(o.ended) << o.message;

        EXPECT_EQ(h.fileid.view(), pad("L1_WAVEFORM_0324", 32));
        EXPECT_EQ(h.credate.view(), pad("2007-04-01T10:00:00Z", 32));
        EXPECT_EQ(h.mission.view(), pad("MISSIONX", 32));
        EXPECT_EQ(h.satname.view(), pad("SAT-1", 32));
        EXPECT_EQ(h.satnum, 3);
        EXPECT_EQ(h.expename.view(), pad("SCMEXP", 32));
        EXPECT_EQ(h.expemode.view(), pad("NORMAL", 32));
        EXPECT_EQ(h.mea_type.view(), pad("WAVEFORM", 32));
        EXPECT_EQ(h.datalabel.view(), pad("B_WAVE", 32));
        // Line +20 goes to datacoord, line +21 to dataunits.
        EXPECT_EQ(h.datacoord.view(), pad("SENSOR", 32));
        EXPECT_EQ(h.dataunits.view(), pad("VOLT", 32));
        EXPECT_EQ(h.i17, 3);
        EXPECT_EQ(h.i34, 6);
        EXPECT_EQ(h.dataformat.view(), pad("(A29,F10.3,F10.3,3E14.5)", 64));
        EXPECT_EQ(h.subtitle.view(), pad("Test subtitle of the L1 reader", 64));

        const std::vector<std::string> want = {
            pad("START MANDATORY_PARAMETERS", 64),
            pad("FILE_ID", 37) + pad("L1_WAVEFORM_0324", 32),
            pad("FILE_CLASS", 37) + pad("CLASS_A", 32),
            pad("FILE_VERSION", 37) + pad("V01", 32),
            pad("MISSION", 37) + pad("MISSIONX", 32),
            pad("SATELLITE_NAME", 37) + pad("SAT-1", 32),
            pad("SATELLITE_NUMBER", 37) + "      3",
            pad("EXPERIMENT_NAME", 37) + pad("SCMEXP", 32),
            pad("EXPERIMENT_MODE", 37) + pad("NORMAL", 32),
            pad("INSTRUMENT_TYPE", 37) + pad("SEARCHCOIL", 32),
            pad("MEASUREMENT_TYPE", 37) + pad("WAVEFORM", 32),
            pad("DATA_LABEL", 37) + pad("B_WAVE", 32),
            pad("DATA_FORM", 37) + pad("ASCII", 32),
            pad("DATA_DIMENSION", 37) + "      3",
            pad("DATA_TYPE", 37) + pad("REAL", 32),
            pad("DATA_REPRESENTATION", 37) + pad("VECTOR", 32),
            pad("DATA_COORDINATES", 37) + pad("SENSOR", 32),
            pad("DATA_UNITS", 37) + pad("VOLT", 32),
            pad("DATA_FILL", 37) + " 0.2500000E+01",
            pad("INDEX_LABEL", 37) + pad("TIME", 32),
            pad("INDEX_FORM", 37) + pad("ISO", 32),
            pad("INDEX_DIMENSION", 37) + "      1",
            pad("INDEX_TYPE", 37) + pad("CHAR", 32),
            pad("INDEX_UNITS", 37) + pad("UTC", 32),
            pad("INDEX_PROPERTY", 37) + pad("INCREASING", 32),
            pad("INDEX_EXTENSION", 37) + pad("NONE", 32),
            pad("INDEX_EXT_FORMAT", 37) + pad("NONE", 32),
            pad("DATA_FORMAT", 37) + pad("(A29,F10.3,F10.3,3E14.5)", 64),
            pad("NB_FIELDS", 37) + "      6",
            pad("SUBTITLE", 37) + pad("Test subtitle of the L1 reader", 64),
            pad("START CONSTANT_DATA", 64),
        };
        EXPECT_EQ(kff_test::split_lines(o.out), want);
        // Left on the line after the constant-data marker.
        EXPECT_EQ(next(), "first line of the constant data");
        reader_.close();
    }
}

TEST_F(HeaderTest, SurplusLineAfterMarkerShiftsEveryValue) {
    // satname's line falls on the I7 of satnum: a name there is a read error.
    auto hdr = default_header();
    hdr.insert(hdr.begin(), pline("SURPLUS", "surplus line"));
    open("shift_fatal.kff", file_text({}, hdr));
    Header h;
    auto o = run([&] { h.read(reader_); });
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.status, textfields::fatal_status);
    EXPECT_NE(o.message.find(path_), std::string::npos) << o.message;
    reader_.close();

    // With a number in columns 38-44 of that line the shifted values come through.
    // Every line that lands on a numeric field then needs a number in it.
    hdr = shifted_header();
    open("shift.kff", file_text({}, hdr));
    o = run([&] { h.read(reader_); });
    ASSERT_FALSE(o.ended) << o.message;
    EXPECT_EQ(h.fileid.view(), pad("ignored line 1", 32));        // line +1 read as +2
    EXPECT_EQ(h.credate.view(), pad("V01", 32));                  // version read as credate
    EXPECT_EQ(h.mission.view(), pad("ignored line 6", 32));
    EXPECT_EQ(h.satname.view(), pad("MISSIONX", 32));
    EXPECT_EQ(h.satnum, 12);
    EXPECT_EQ(h.i17, 5);
    EXPECT_EQ(h.datacoord.view(), pad("VECTOR", 32));
    EXPECT_EQ(h.dataunits.view(), pad("SENSOR", 32));
    EXPECT_EQ(h.i34, 9);
    EXPECT_EQ(h.dataformat.view(), pad("ignored line 32", 64));
    // Line +38 is the last header line, one before its own: NB_FIELDS' x.
    EXPECT_EQ(h.subtitle.view(), pad("x", 64));
}

TEST_F(HeaderTest, FieldColumnsDecideTheValues) {
    struct Case {
        const char* what;
        int line;              // 1-based line after the marker
        std::string text;      // the whole line
        std::string echo;      // echo expected for that line (empty: check value only)
        int satnum;
        std::string mission;
    };
    const std::vector<Case> cases = {
        {"text from column 40 keeps its blanks", 7, pline("MISSION", "  MISSIONX"),
         pad("MISSION", 37) + pad("  MISSIONX", 32), 3, "  MISSIONX"},
        {"label of 40 characters", 7, "MISSION_LABEL_WITH_FORTY_CHARACTERS__ABCMISSIONX",
         "MISSION_LABEL_WITH_FORTY_CHARACTERS__" + pad("ABCMISSIONX", 32), 3, "ABCMISSIONX"},
        {"text longer than its field is cut", 7, pline("MISSION", std::string(40, 'M')),
         pad("MISSION", 37) + std::string(32, 'M'), 3, std::string(32, 'M')},
        {"integer 7 in column 38", 9, pline("SATELLITE_NUMBER", "7      "),
         pad("SATELLITE_NUMBER", 37) + "      7", 7, "MISSIONX"},
        {"integer with blanks inside", 9, pline("SATELLITE_NUMBER", " 1 2"), pad("SATELLITE_NUMBER", 37) + "     12",
         12, "MISSIONX"},
        {"integer in column 45 is outside its field", 9, pline("SATELLITE_NUMBER", "       7"),
         pad("SATELLITE_NUMBER", 37) + "      0", 0, "MISSIONX"},
        {"real without point takes the implied decimals", 22, pline("DATA_FILL", "25"),
         pad("DATA_FILL", 37) + " 0.2500000E-05", 3, "MISSIONX"},
        {"real with exponent", 22, pline("DATA_FILL", "-1.5E3"), pad("DATA_FILL", 37) + "-0.1500000E+04", 3,
         "MISSIONX"},
        {"all-blank real reads 0", 22, "DATA_FILL", pad("DATA_FILL", 37) + " 0.0000000E+00", 3, "MISSIONX"},
        {"line shorter than the label", 7, "MIS", pad("MIS", 37) + pad("", 32), 3, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        auto hdr = default_header();
        hdr[static_cast<size_t>(c.line - 1)] = c.text;
        open("f", i, file_text({}, hdr));
        Header h;
        auto o = run([&] { h.read(reader_); });
        ASSERT_FALSE(o.ended) << o.message;
        EXPECT_EQ(h.satnum, c.satnum);
        EXPECT_EQ(h.mission.view(), pad(c.mission, 32));
        const auto lines = kff_test::split_lines(o.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.echo), lines.end()) << o.out;
        reader_.close();
    }
}

TEST_F(HeaderTest, ConstantDataMarkerFollowsTheThirtySevenColumnRule) {
    // Text from column 38 on is ignored.
    open("m38.kff", file_text({}, default_header(), pad("START CONSTANT_DATA", 37) + "trailing text"));
    Header h;
    auto o = run([&] { h.read(reader_); });
    ASSERT_FALSE(o.ended) << o.message;
    EXPECT_EQ(kff_test::split_lines(o.out).back(), pad("START CONSTANT_DATA", 64));
    EXPECT_EQ(next(), "first line of the constant data");
    reader_.close();

    // Text in columns 20-37, a leading blank or lower case: not the marker,
    // the search reaches the end of the file, a read error naming the file.
    for (const std::string& m : std::vector<std::string>{"START CONSTANT_DATA x", " START CONSTANT_DATA", "start constant_data",
                                pad("START CONSTANT_DATA", 36) + "x"}) {
        SCOPED_TRACE(m);
        open("mbad.kff", file_text({}, default_header(), m));
        o = run([&] { h.read(reader_); });
        ASSERT_TRUE(o.ended);
        EXPECT_EQ(o.status, textfields::fatal_status);
        EXPECT_NE(o.message.find("end of file"), std::string::npos) << o.message;
        EXPECT_NE(o.message.find(path_), std::string::npos) << o.message;
        reader_.close();
    }
}

TEST_F(HeaderTest, BadInputEndsTheRunWithTheFatalDiagnostic) {
    struct Case {
        const char* what;
        std::string text;
    };
    auto cut = [](size_t n) {
        std::vector<std::string> v = {"START MANDATORY_PARAMETERS"};
        auto hdr = default_header();
        v.insert(v.end(), hdr.begin(), hdr.begin() + static_cast<long>(n));
        return join(v);
    };
    auto with = [](int line, const std::string& text) {
        auto hdr = default_header();
        hdr[static_cast<size_t>(line - 1)] = text;
        return file_text({}, hdr);
    };
    const std::vector<Case> cases = {
        {"no mandatory marker", join({"preamble", "START MANDATORY_PARAMETERX", "more"})},
        {"empty file", ""},
        {"end inside the parameters", cut(20)},
        {"end right after line 38", cut(38)},
        {"letters in the I7 field", with(9, pline("SATELLITE_NUMBER", "  3a"))},
        {"letters in the E14.7 field", with(22, pline("DATA_FILL", "2.5x"))},
        {"control byte in the I7 field", with(17, pline("DATA_DIMENSION", std::string("  3\x01", 4)))},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        open("bad", i, cases[i].text);
        Header h;
        auto o = run([&] { h.read(reader_); });
        ASSERT_TRUE(o.ended);
        EXPECT_EQ(o.status, textfields::fatal_status);
        EXPECT_NE(o.message.find(path_), std::string::npos) << o.message;
        reader_.close();
    }
}

TEST_F(HeaderTest, LineEndsAndOddBytesAreReadAsTheLayoutSays) {
    // CRLF line ends: no carriage return in the values, markers recognised.
    open("crlf.kff", file_text({"pre"}, default_header(), "START CONSTANT_DATA", "\r\n"));
    Header h;
    auto o = run([&] { h.read(reader_); });
    ASSERT_FALSE(o.ended) << o.message;
    EXPECT_EQ(h.subtitle.view(), pad("Test subtitle of the L1 reader", 64));
    EXPECT_EQ(h.satnum, 3);
    EXPECT_EQ(o.out.find('\r'), std::string::npos);
    reader_.close();

    // A line of 300 characters and a NUL inside a text value.
    auto hdr = default_header();
    hdr[6] = pline("MISSION", std::string("MIS\0ION", 7) + std::string(300, 'z'));
    hdr[37] = pline("SUBTITLE", std::string(300, 's'));
    open("long.kff", file_text({std::string(1000, 'p')}, hdr));
    o = run([&] { h.read(reader_); });
    ASSERT_FALSE(o.ended) << o.message;
    EXPECT_EQ(h.mission.view(), std::string("MIS\0ION", 7) + std::string(25, 'z'));
    EXPECT_EQ(h.subtitle.view(), std::string(64, 's'));
}

TEST_F(HeaderTest, TextOutputsAreThirtyTwoColumnFields) {
    // A longer caller text (a 255-character path) keeps what follows the
    // field; every output is reset first, even when its line is empty.
    open("h.kff", file_text({}, default_header()));
    Header h;
    FixedText path(255, std::string(40, 'P'));
    h.mission = "stale";
    auto o = run([&] {
        rw_kfflib::rkff_header(reader_, path, h.credate, h.mission, h.satname, h.satnum, h.expename, h.expemode,
                               h.mea_type, h.datalabel, h.dataunits, h.datacoord, h.i17, h.i34, h.dataformat,
                               h.subtitle);
    });
    ASSERT_FALSE(o.ended) << o.message;
    EXPECT_EQ(path.trimmed(), pad("L1_WAVEFORM_0324", 32) + "PPPPPPPP");
}

TEST_F(HeaderTest, RecordFormKeepsWhatThePositionalFormReturnsAndEchoes) {
    // The default header, and one whose values all sit on other lines than usual.
    int k = 0;
    for (const auto& hdr : {default_header(), shifted_header()}) {
        SCOPED_TRACE(k);
        const std::string name = std::string("r").append(std::to_string(k++)).append(".kff");
        open(name, file_text({}, hdr));
        Header h;
        const auto positional = run([&] { h.read(reader_); });
        reader_.close();
        open(name, file_text({}, hdr));
        rw_kfflib::KffHeader rec;
        const auto record = run([&] { rw_kfflib::rkff_header(reader_, rec); });
        ASSERT_FALSE(record.ended) << record.message;
        EXPECT_EQ(record.out, positional.out);
        EXPECT_EQ(next(), "first line of the constant data");
        reader_.close();

        const FixedText* texts[][2] = {{&rec.fileid, &h.fileid},         {&rec.credate, &h.credate},
                                       {&rec.mission, &h.mission},       {&rec.satname, &h.satname},
                                       {&rec.expename, &h.expename},     {&rec.expemode, &h.expemode},
                                       {&rec.mea_type, &h.mea_type},     {&rec.datalabel, &h.datalabel},
                                       {&rec.dataunits, &h.dataunits},   {&rec.datacoord, &h.datacoord},
                                       {&rec.dataformat, &h.dataformat}, {&rec.subtitle, &h.subtitle}};
        for (const auto& t : texts) EXPECT_EQ(t[0]->view(), t[1]->view());
        EXPECT_EQ(rec.satnum, h.satnum);
        EXPECT_EQ(rec.ipar17, h.i17);
        EXPECT_EQ(rec.ipar34, h.i34);
    }
}

}  // namespace
