// ISO date-time texts: decode_datisos, decode_datiso and the routines built
// on them (clean_datiso, addsec_datiso, compar_datiso), and coforstr, which
// builds the read format of a line of numbers.
//
// Input: the first line is the text decoded; a second line, when present,
// is the other text of compar_datiso (else the first is compared with itself).
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz_common.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "utilitylib/dates.hpp"

using textfields::FixedText;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest;
    const std::string_view text = fuzz::first_line(fuzz::as_text(data, size), rest);
    std::string_view after;
    const std::string_view other = rest.empty() ? text : fuzz::first_line(rest, after);

    // The same text through both decoders: when both come back they agree on
    // the calendar fields, and the fraction agrees with the millisecond and
    // microsecond counts.
    int y1 = -1, mo1 = -1, d1 = -1, h1 = -1, mi1 = -1, s1 = -1;
    double frac = -1.0;
    const bool ok1 = fuzz::guarded([&] { utilitylib::decode_datisos(text, y1, mo1, d1, h1, mi1, s1, frac); });
    int y2 = -1, mo2 = -1, d2 = -1, h2 = -1, mi2 = -1, s2 = -1, ims = -1, imicro = -1;
    const bool ok2 =
        fuzz::guarded([&] { utilitylib::decode_datiso(text, y2, mo2, d2, h2, mi2, s2, ims, imicro); });
    if (ok2 && !ok1) FUZZ_FAIL();  // decode_datiso refuses more, never less
    if (ok1 && ok2) {
        if (y1 != y2 || mo1 != mo2 || d1 != d2 || h1 != h2 || mi1 != mi2 || s1 != s2) FUZZ_FAIL();
        if (frac != -1.0 && std::isfinite(frac) && std::fabs(frac) < 2000.0) {
            // ims and imicro are the truncated thousandths and millionths.
            const double us = static_cast<double>(ims) * 1000.0 + imicro;
            if (std::fabs(us - std::trunc(frac * 1000000.0)) > 1.0) FUZZ_FAIL();
        }
    }

    fuzz::guarded([&] {
        FixedText cleaned(29), wide(300), narrow(5);
        utilitylib::clean_datiso(text, cleaned);
        utilitylib::clean_datiso(text, wide);
        utilitylib::clean_datiso(text, narrow);
        if (cleaned.len() != 29 || wide.len() != 300 || narrow.len() != 5) FUZZ_FAIL();
    });
    fuzz::guarded([&] {
        FixedText out(29);
        float dsec = 0.0f;
        if (after.size() >= sizeof dsec) std::memcpy(&dsec, after.data(), sizeof dsec);
        utilitylib::addsec_datiso(text, dsec, out);
        FixedText outd(40);
        utilitylib::addsecdbl_datiso(text, static_cast<double>(dsec) * 1e3, outd);
    });
    fuzz::guarded([&] {
        double diff = 0.0;
        utilitylib::compar_datiso(text, other, diff);
        if (text == other && std::isfinite(diff) && diff != 0.0) FUZZ_FAIL();
    });

    // The read format of a line of numbers: whenever it fits in its text it
    // is a layout the reader accepts, and it reads the line (or reports a
    // conversion error) without any other outcome.
    fuzz::guarded([&] {
        FixedText fmt(255);
        utilitylib::coforstr(text, fmt);
        const std::string_view t = fmt.trimmed();
        if (t.empty() || t.front() != '(') FUZZ_FAIL();
        if (t.back() == ')') {
            std::string why;
            const auto l = textfields::Layout::try_parse(t, &why);
            if (!l) FUZZ_FAIL();
            float v[8] = {};
            const auto st = textfields::try_read_text(text, *l, std::span<float>(v));
            if (st == textfields::IoStatus::format_error && l->has_data_items()) {
                // Integer descriptors do not take reals: a format error is
                // expected exactly then.
                bool has_int = false;
                for (const auto& it : l->items()) has_int |= it.kind == textfields::LayoutItem::I;
                if (!has_int) FUZZ_FAIL();
            }
        }
    });
    return 0;
}
