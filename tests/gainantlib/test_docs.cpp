// docs/calibration.md against the calibration reader: its example is read
// as the page says, and every token of its table of row forms is read (or
// refused) as the table says.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gainantlib/gainantlib.hpp"
#include "test_common/docs.hpp"
#include "test_common/support.hpp"
#include "textfields/process.hpp"

namespace {

using test_common::doc_table;
using test_common::unquoted;

struct Tables {
    std::vector<int> ncal = std::vector<int>(3, -1);
    std::vector<float> freq = std::vector<float>(gainantlib::table_size), preal = freq, pimag = freq;
    std::vector<float> row(int ix, int i) const {
        const std::size_t k = static_cast<std::size_t>((ix - 1) * gainantlib::maxrow + i - 1);
        return {freq[k], preal[k], pimag[k]};
    }
};

// The file's tables, or the stop it ended with.
struct Read {
    Tables t;
    test_common::Ending ending;
};

Read read(const std::filesystem::path& path) {
    Read r;
    test_common::capture_stdout([&] {
        r.ending = test_common::ending_of([&] { gainantlib::r_califile(path.string(), r.t.ncal, r.t.freq, r.t.preal,
                                                                       r.t.pimag); });
    });
    return r;
}

std::vector<float> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<float> v;
    for (float x; in >> x;) v.push_back(x);
    return v;
}

TEST(CalibrationDocument, TheExampleIsReadAsThePageSays) {
    const std::string doc = test_common::doc_text("calibration.md");
    const std::string example = test_common::doc_block(doc, "cal");
    ASSERT_FALSE(example.empty());
    test_common::ScratchDir dir("caldoc");
    test_common::spit(dir / "SYNTHMIS_SCM1.cal", example);
    const Read r = read(dir / "SYNTHMIS_SCM1.cal");
    ASSERT_TRUE(r.ending.returned) << r.ending.message;
    const auto sections = doc_table(doc, "Section");
    ASSERT_EQ(sections.size(), 3u);
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const auto& row = sections[k];
        SCOPED_TRACE(row[0]);
        const int ix = static_cast<int>(k) + 1;
        const int rows = std::stoi(row[1]);
        EXPECT_EQ(r.t.ncal[k], rows);
        const std::vector<float> first = numbers(unquoted(row[2])), last = numbers(unquoted(row[3]));
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_FLOAT_EQ(r.t.row(ix, 1)[j], first[j]);
            EXPECT_FLOAT_EQ(r.t.row(ix, rows)[j], last[j]);
        }
    }
}

TEST(CalibrationDocument, EveryRowFormOfThePageIsReadOrRefusedAsItSays) {
    const std::string doc = test_common::doc_text("calibration.md");
    const auto forms = doc_table(doc, "Token");
    ASSERT_GE(forms.size(), 8u);
    test_common::ScratchDir dir("calforms");
    for (const auto& form : forms) {
        const std::string token = unquoted(form[0]);
        SCOPED_TRACE(token);
        // The token as the frequency of a second row of the X table.
        std::string file = "title\n";
        for (int i = 2; i <= 19; ++i) file += "free\n";
        file += "# This is X\nfree\nfree\n   1.0   1.0   0.0\n   " + token + "   0.5   0.25\n   100.0   1.0   0.0\n";
        for (const char* axis : {"Y", "Z"}) file += std::string("# This is ") + axis + "\nfree\nfree\n   1.0   1.0   0.0\n";
        file += "END\n";
        test_common::spit(dir / "forms.cal", file);
        const Read r = read(dir / "forms.cal");
        if (form[1].rfind("refused: bad format", 0) == 0) {
            EXPECT_FALSE(r.ending.returned);
            EXPECT_EQ(r.ending.status, 0);
            EXPECT_EQ(r.ending.message, "R_CALIFILE   *** ABORTED ! Input data have a bad format ***");
        } else if (form[1].rfind("refused: diagnostic", 0) == 0) {
            EXPECT_FALSE(r.ending.returned);
            EXPECT_EQ(r.ending.status, textfields::fatal_status);
            EXPECT_NE(r.ending.message.find("forms.cal"), std::string::npos) << r.ending.message;
            EXPECT_NE(r.ending.message.find("line 24"), std::string::npos) << r.ending.message;
        } else {
            ASSERT_TRUE(r.ending.returned) << r.ending.message;
            EXPECT_FLOAT_EQ(r.t.row(1, 2)[0], std::stof(form[1]));
            EXPECT_FLOAT_EQ(r.t.row(1, 2)[1], 0.5f);
        }
    }
}

}  // namespace
