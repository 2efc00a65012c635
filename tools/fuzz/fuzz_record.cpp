// Record lines of the L1 file: the record-format check and the column-based
// record decoder against the general formatted reader. decode_record takes
// a fast path for the usual number forms; whatever the line holds it must
// give what the general reader gives with the same layout (status, text and
// every value to the bit). The real fields of each line, and the line
// itself, also go through the one-pass conversion and the conversion by the
// decimal text, which must agree to the bit.
//
// Input: the record format on the first line, record lines after it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz_common.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/realfield.hpp"

using textfields::FixedText;
using textfields::IoStatus;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

namespace {

template <class T>
bool same_bits(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class S>
void compare(const rw_kfflib::RecordLayout& rl, std::string_view line, int stamp_len) {
    FixedText d1(stamp_len, "unchanged"), d2(stamp_len, "unchanged");
    float fe1 = -1, x1 = -1, y1 = -1, z1 = -1, fe2 = -1, x2 = -1, y2 = -1, z2 = -1;
    S s1 = -1, s2 = -1;
    const IoStatus st1 = rw_kfflib::decode_record(rl, line, d1, fe1, s1, x1, y1, z1);
    const IoStatus st2 = textfields::try_read_text(line, rl.layout, d2, fe2, s2, x2, y2, z2);
    const bool same = st1 == st2 &&
                      (st1 != IoStatus::ok ||
                       (d1.view() == d2.view() && same_bits(fe1, fe2) && same_bits(s1, s2) && same_bits(x1, x2) &&
                        same_bits(y1, y2) && same_bits(z1, z2)));
    if (!same) {
        std::fprintf(stderr, "record decoder and general reader differ on [%.*s]\n", static_cast<int>(line.size()),
                     line.data());
        std::fprintf(stderr, "  decode_record: status %s [%.*s] %.9g %.17g %.9g %.9g %.9g\n",
                     std::string(textfields::status_text(st1)).c_str(), d1.len(), d1.data(), fe1,
                     static_cast<double>(s1), x1, y1, z1);
        std::fprintf(stderr, "  general      : status %s [%.*s] %.9g %.17g %.9g %.9g %.9g\n",
                     std::string(textfields::status_text(st2)).c_str(), d2.len(), d2.data(), fe2,
                     static_cast<double>(s2), x2, y2, z2);
        FUZZ_FAIL();
    }
}

// The exact shortcut of the real-field conversion against the decimal text.
template <class T>
void compare_conversions(std::string_view field, int d) {
    T a = -1, b = -2;
    const bool oka = textfields::read_real_field(field, d, a);
    const bool okb = textfields::read_real_field_by_text(field, d, b);
    if (oka != okb || (oka && !same_bits(a, b) && !(std::isnan(a) && std::isnan(b)))) {
        std::fprintf(stderr, "real-field conversions differ on [%.*s] d=%d: %d %.17g, by text %d %.17g\n",
                     static_cast<int>(field.size()), field.data(), d, oka, static_cast<double>(a), okb,
                     static_cast<double>(b));
        FUZZ_FAIL();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view lines;
    const std::string_view fmt = fuzz::first_line(fuzz::as_text(data, size), lines);
    auto parsed = textfields::Layout::try_parse(fmt);
    if (!parsed) return 0;
    rw_kfflib::RecordLayout rl;
    rl.source = std::string(fmt);
    rl.layout = std::move(*parsed);
    std::string why;
    if (!rw_kfflib::check_record_layout(rl.layout, rl.fields, &why)) {
        if (why.empty()) FUZZ_FAIL();
        return 0;
    }
    for (const auto& f : rl.fields)
        if (f.col < 0 || f.w < 0) FUZZ_FAIL();

    fuzz::MemoryLines src(lines);
    std::string_view line;
    for (int n = 0; n < 64 && src.next_line(line); ++n) {
        if (line.size() > 255) line = line.substr(0, 255);  // as the L1 readers cut it
        for (size_t k = 1; k < rl.fields.size(); ++k) {
            const auto& f = rl.fields[k];
            const size_t col = static_cast<size_t>(f.col);
            const std::string_view field = col < line.size() ? line.substr(col, static_cast<size_t>(f.w)) : "";
            compare_conversions<float>(field, f.d);
            compare_conversions<double>(field, f.d);
        }
        compare_conversions<float>(line, 0);
        compare_conversions<double>(line, 3);
        compare<double>(rl, line, 29);
        compare<float>(rl, line, 29);
        compare<float>(rl, line, 12);  // a text of another length: the general path
        // The three-field form agrees with the first three of six.
        FixedText d1(29), d2(29);
        float fe1 = -1, s1 = -1, fe2 = -1, s2 = -1, x = 0, y = 0, z = 0;
        const IoStatus a = rw_kfflib::decode_record(rl, line, d1, fe1, s1);
        const IoStatus b = rw_kfflib::decode_record(rl, line, d2, fe2, s2, x, y, z);
        if (b == IoStatus::ok && (a != IoStatus::ok || !(d1.view() == d2.view()) || !same_bits(fe1, fe2) ||
                                  !same_bits(s1, s2)))
            FUZZ_FAIL();
    }
    return 0;
}
