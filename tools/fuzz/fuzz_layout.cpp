// Layout texts and the formatted writer: any layout text, any values.
//
// Input: the layout text on the first line; the bytes after it choose the
// values (kind and raw bits, so NaN, infinities and subnormals come up).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"

using textfields::FixedText;
using textfields::Layout;
using textfields::OutArg;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

namespace {

// Storage that outlives the OutArgs pointing into it.
struct Values {
    std::deque<std::string> texts;
    std::deque<FixedText> fixed;
    std::deque<std::vector<int>> ints;
    std::deque<std::vector<float>> floats;
    std::deque<std::vector<double>> doubles;
    std::deque<std::vector<FixedText>> fixed_arrays;
    std::deque<std::vector<std::string_view>> view_arrays;
    std::vector<OutArg> args;
};

float raw_float(FuzzedDataProvider& p) {
    const uint32_t b = p.ConsumeIntegral<uint32_t>();
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

double raw_double(FuzzedDataProvider& p) {
    const uint64_t b = p.ConsumeIntegral<uint64_t>();
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// A float that is either raw bits or a "plain" value near the field limits.
float some_float(FuzzedDataProvider& p) {
    if (p.ConsumeBool()) return raw_float(p);
    static constexpr float plain[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, 9.5f, 99.95f, 1e-5f, 123456.7f,
                                      -1e10f, 0.04999f, 0.05f, 9.999999f, 1e38f, 1.4e-45f};
    return plain[p.ConsumeIntegralInRange<size_t>(0, std::size(plain) - 1)] *
           (p.ConsumeBool() ? 1.0f : static_cast<float>(p.ConsumeIntegralInRange<int>(-1000, 1000)));
}

void build_values(FuzzedDataProvider& p, Values& v) {
    const int count = p.ConsumeIntegralInRange<int>(0, 24);
    for (int k = 0; k < count && p.remaining_bytes() > 0; ++k) {
        switch (p.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: v.args.emplace_back(p.ConsumeIntegral<int>()); break;
        case 1: v.args.emplace_back(some_float(p)); break;
        case 2: v.args.emplace_back(p.ConsumeBool() ? raw_double(p) : static_cast<double>(some_float(p))); break;
        case 3: v.args.emplace_back(p.ConsumeBool()); break;
        case 4: {
            v.texts.push_back(p.ConsumeRandomLengthString(80));
            v.args.emplace_back(std::string_view(v.texts.back()));
            break;
        }
        case 5: {
            const int len = p.ConsumeIntegralInRange<int>(0, 300);
            v.fixed.emplace_back(len, p.ConsumeRandomLengthString(80));
            v.args.emplace_back(v.fixed.back());
            break;
        }
        case 6: {
            auto& a = v.ints.emplace_back(p.ConsumeIntegralInRange<size_t>(0, 8));
            for (int& x : a) x = p.ConsumeIntegral<int>();
            v.args.emplace_back(std::span<const int>(a));
            break;
        }
        case 7: {
            auto& a = v.floats.emplace_back(p.ConsumeIntegralInRange<size_t>(0, 8));
            for (float& x : a) x = some_float(p);
            v.args.emplace_back(std::span<const float>(a));
            break;
        }
        case 8: {
            auto& a = v.doubles.emplace_back(p.ConsumeIntegralInRange<size_t>(0, 8));
            for (double& x : a) x = raw_double(p);
            v.args.emplace_back(std::span<const double>(a));
            break;
        }
        case 9: {
            if (p.ConsumeBool()) {
                auto& a = v.fixed_arrays.emplace_back();
                const size_t n = p.ConsumeIntegralInRange<size_t>(0, 4);
                for (size_t i = 0; i < n; ++i)
                    a.emplace_back(p.ConsumeIntegralInRange<int>(0, 40), p.ConsumeRandomLengthString(40));
                v.args.emplace_back(std::span<const FixedText>(a));
            } else {
                v.texts.push_back(p.ConsumeRandomLengthString(60));
                const std::string& s = v.texts.back();
                auto& a = v.view_arrays.emplace_back();
                for (size_t i = 0; i < s.size(); i += 7) a.push_back(std::string_view(s).substr(i, 7));
                v.args.emplace_back(std::span<const std::string_view>(a));
            }
            break;
        }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest;
    const std::string_view text = fuzz::first_line(fuzz::as_text(data, size), rest);

    // The two parser entries must agree: try_parse fails exactly when parse
    // ends with a fatal format error.
    std::string why;
    std::optional<Layout> l = Layout::try_parse(text, &why);
    bool parse_ok = false;
    try {
        Layout again = Layout::parse(text, "fuzz layout");
        parse_ok = true;
        if (!l || again.items().size() != l->items().size() || again.reversion() != l->reversion())
            FUZZ_FAIL();
    } catch (const textfields::ProcessExit& e) {
        fuzz::check_exit(e);
        if (e.status != textfields::fatal_status) FUZZ_FAIL();
    }
    if (parse_ok != l.has_value()) FUZZ_FAIL();
    if (!l) {
        if (why.empty()) FUZZ_FAIL();
        return 0;
    }
    // Structural sanity of the parsed form: group bounds point at each other.
    const auto& items = l->items();
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& it = items[i];
        if (it.kind == textfields::LayoutItem::GroupOpen || it.kind == textfields::LayoutItem::GroupClose) {
            if (it.match < 0 || static_cast<size_t>(it.match) >= items.size()) FUZZ_FAIL();
            if (items[static_cast<size_t>(it.match)].match != static_cast<int>(i)) FUZZ_FAIL();
        }
    }
    if (l->reversion() < 0 || (l->reversion() > 0 && static_cast<size_t>(l->reversion()) >= items.size()))
        FUZZ_FAIL();

    FuzzedDataProvider p(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    const int internal_len = p.ConsumeIntegralInRange<int>(0, 200);
    Values v;
    build_values(p, v);
    const std::span<const OutArg> args(v.args);

    fuzz::guarded([&] {
        const std::string s = textfields::format_args(*l, args);
        (void)s;
    });
    fuzz::guarded([&] {
        FixedText dst(internal_len);
        const bool ok = textfields::try_write_text_args(dst, *l, args);
        if (dst.len() != internal_len) FUZZ_FAIL();
        (void)ok;
    });
    fuzz::guarded([&] {
        const std::string s = textfields::format_free_args(args);
        if (s.empty() || s[0] != ' ') FUZZ_FAIL();
    });
    fuzz::guarded([&] { textfields::out().write_args(*l, args); });
    return 0;
}
