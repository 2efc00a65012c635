// The L1 scan fed block by block: the same findings whatever the blocks and
// line ends, each mode's stop, and the refusals of a file that cannot give
// what is asked.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "rw_kfflib/scan.hpp"

namespace {

// Runs the scanner over the sample file and edited copies of it, all held in memory so that a test
// can choose where the blocks are cut. The text is read in binary to keep its line ends as stored.
// One helper feeds the blocks and returns the findings, another makes the edits, and refusals
// arrive as exceptions carrying the reason.
std::string sample() {
    std::ifstream f(std::string(VELMOR_SOURCE_DIR) + "/examples/sample.kff", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The block size must be above zero, or the loop would never advance. The last block may be
// shorter, as substr stops at the end of the text.
rw_kfflib::ScanResult scan(const std::string& text, std::size_t block,
                           rw_kfflib::L1Scan::Mode mode = rw_kfflib::L1Scan::Mode::whole,
                           rw_kfflib::HalfRequest half = {}) {
    rw_kfflib::L1Scan s(mode, half);
    // A false from feed means no more input is wanted; finish is still called, as it hands over
    // the result.
    for (std::size_t at = 0; at < text.size(); at += block)
        if (!s.feed(std::string_view(text).substr(at, block))) break;
    return s.finish();
}

// Changes the first occurrence only. If `from` is absent, find gives npos and replace throws
// out_of_range, so an edit cannot silently do nothing.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
}

TEST(L1Scan, BlocksAndLineEndsFindTheSame) {
    const std::string text = sample();
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto whole = scan(text, text.size());
    EXPECT_EQ(whole.calibration_name, "SYNTHMIS_SCM1.cal");
    // At 128 Hz the last of 8192 records lies 8191 / 128 = 63.992188 s after the first, which is
    // the last stamp expected below.
    EXPECT_EQ(whole.records, 8192);
    EXPECT_TRUE(whole.ended);
    EXPECT_EQ(whole.first.text, "2001-09-24T10:00:00.000000Z");
    EXPECT_EQ(whole.last.text, "2001-09-24T10:01:03.992188Z");
    // Blocks of 1 cut between every two characters, 4093 cuts at changing places within lines, and
    // 7 on the CRLF copy can part a CR from its LF.
    for (const auto& [t, block] : {std::pair{text, std::size_t{1}}, {text, std::size_t{4093}}, {crlf, std::size_t{7}}}) {
        const auto r = scan(t, block);
        EXPECT_EQ(r.records, whole.records);
        EXPECT_EQ(r.last.text, whole.last.text);
        EXPECT_EQ(r.steps_back, 0);
        EXPECT_EQ(r.dataformat, "(A27,F10.4,F11.5,3E15.7)");
    }
}

TEST(L1Scan, StepsBackEarliestAndLatest) {
    // Record 3 steps back by two seconds: one step back, the earliest and latest stamps around it.
    std::string text = sample();
    // Records count from 0: record 3 is at 3 / 128 = 0.023438 s. The return to normal time at
    // record 4 is a step forward and is not counted.
    text = replaced(text, "2001-09-24T10:00:00.023438Z", "2001-09-24T09:59:58.023438Z");
    const auto r = scan(text, 100);
    EXPECT_EQ(r.steps_back, 1);
    EXPECT_EQ(r.first_step_back, 3);
    EXPECT_EQ(r.earliest.text, "2001-09-24T09:59:58.023438Z");
    EXPECT_EQ(r.latest.text, r.last.text);
}

TEST(L1Scan, ModesStopWhereTheirAnswerIs) {
    const std::string text = sample();
    const auto header = scan(text, 64, rw_kfflib::L1Scan::Mode::header_only);
    EXPECT_EQ(header.calibration_name, "SYNTHMIS_SCM1.cal");
    EXPECT_EQ(header.records, 0);
    // From 10:00:00.01 (record 2 at 128 Hz), 256 records on.
    const auto half = scan(text, 64, rw_kfflib::L1Scan::Mode::half, {2001, 9, 24, 36000.01, 256});
    // Record 1, at 0.007813 s, is before the requested 0.01 s, so the start is record 2 at
    // 0.015625 s; 2 + 256 = 258, and 258 / 128 = 2.015625 s.
    EXPECT_EQ(half.half_record, 258);
    EXPECT_EQ(half.half_stamp.text, "2001-09-24T10:00:02.015625Z");
}

TEST(L1Scan, RefusalsSayWhy) {
    const std::string text = sample();
    const std::size_t indexed = text.find("START INDEXED_DATA");
    // Each case cuts the sample short or alters one field. The edited integer keeps its
    // seven-character width, so the later columns do not move, and the last cut keeps the
    // indexed-data marker and one line after it.
    const struct {
        std::string file;
        rw_kfflib::L1Scan::Mode mode;
        std::string why;
    } cases[] = {
        {"no header\n", rw_kfflib::L1Scan::Mode::whole, "no START MANDATORY_PARAMETERS line"},
        {text.substr(0, text.find("SATELLITE_NAME")), rw_kfflib::L1Scan::Mode::header_only,
         "the file ends inside the mandatory parameters"},
        {replaced(text, "      1\n", "    1x1\n"), rw_kfflib::L1Scan::Mode::header_only,
         "not an integer in columns 38-44: '1x1'"},
        {replaced(text, "(A27,F10.4", "(F10.4,A27"), rw_kfflib::L1Scan::Mode::whole,
         "record format does not start with the time-stamp text: '(F10.4,A27,F11.5,3E15.7)'"},
        {text.substr(0, indexed), rw_kfflib::L1Scan::Mode::whole, "no START INDEXED_DATA line"},
        {text.substr(0, text.find('\n', text.find('\n', indexed) + 1) + 1), rw_kfflib::L1Scan::Mode::whole,
         "no indexed-data record"},
        {text, rw_kfflib::L1Scan::Mode::half, "no record 9000 records after the first run's start"},
    };
    for (const auto& c : cases) {
        try {
            // The request for 9000 records on exceeds the sample's 8192, which is what makes the
            // half-mode case fail.
            scan(c.file, 512, c.mode, {2001, 9, 24, 0.0, 9000});
            ADD_FAILURE() << "no refusal: " << c.why;
        } catch (const rw_kfflib::ScanError& e) {
            // The whole message is compared, so rewording a refusal means changing it here; an
            // exception of another type is not caught and fails the test.
            EXPECT_EQ(std::string(e.what()), c.why);
        }
    }
}

}  // namespace
