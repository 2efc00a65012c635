// The L1 scan of the batch runner (rw_kfflib::L1Scan) on arbitrary file
// contents, in its three modes: only ScanError comes out, and the findings
// are the same whatever the blocks the bytes come in (whole, then cut at a
// size drawn from the input).
//
// Input: the first line holds the half-window request "year month day
// seconds records" (missing or unreadable numbers take a default); the rest
// is the L1 file.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_common.hpp"
#include "rw_kfflib/scan.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

namespace {

// What a scan came to: its findings, or its refusal's text.
struct Got {
    std::optional<rw_kfflib::ScanResult> r;
    std::string why;
};

Got scan(std::string_view file, std::size_t block, rw_kfflib::L1Scan::Mode mode, rw_kfflib::HalfRequest half) {
    rw_kfflib::L1Scan s(mode, half);
    Got g;
    try {
        for (std::size_t at = 0; at < file.size(); at += block)
            if (!s.feed(file.substr(at, block))) break;
        g.r = s.finish();
    } catch (const rw_kfflib::ScanError& e) {
        g.why = e.what();
    }
    return g;
}

bool same(const rw_kfflib::Stamp& a, const rw_kfflib::Stamp& b) { return a.text == b.text && a.digits == b.digits; }

bool same(const Got& a, const Got& b) {
    if (a.r.has_value() != b.r.has_value()) return false;
    if (!a.r) return a.why == b.why;
    const rw_kfflib::ScanResult &x = *a.r, &y = *b.r;
    return x.mission == y.mission && x.expename == y.expename && x.satnum == y.satnum &&
           x.dataformat == y.dataformat && x.calibration_name == y.calibration_name && same(x.first, y.first) &&
           same(x.last, y.last) && same(x.earliest, y.earliest) && same(x.latest, y.latest) &&
           x.records == y.records && x.steps_back == y.steps_back && x.first_step_back == y.first_step_back &&
           x.ended == y.ended && x.half_record == y.half_record && same(x.half_stamp, y.half_stamp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = in.find('\n');
    const std::string first(in.substr(0, std::min<std::size_t>(nl == std::string_view::npos ? in.size() : nl, 200)));
    const std::string_view file = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
    rw_kfflib::HalfRequest half{2001, 9, 24, 36000.0, 256};
    long long records = half.half;
    std::sscanf(first.c_str(), "%d %d %d %lf %lld", &half.year, &half.month, &half.day, &half.seconds, &records);
    half.half = records;
    const std::size_t block = 1 + (size > 0 ? data[size - 1] % 97 : 0);
    for (auto mode : {rw_kfflib::L1Scan::Mode::whole, rw_kfflib::L1Scan::Mode::header_only,
                      rw_kfflib::L1Scan::Mode::half}) {
        const Got whole = scan(file, file.size() + 1, mode, half);
        if (!same(whole, scan(file, block, mode, half))) FUZZ_FAIL();
        if (whole.r && mode == rw_kfflib::L1Scan::Mode::whole &&
            (whole.r->records < 1 || whole.r->steps_back > whole.r->records ||
             (whole.r->steps_back > 0) != (whole.r->first_step_back >= 0) || whole.r->first.text.empty()))
            FUZZ_FAIL();
    }
    return 0;
}
