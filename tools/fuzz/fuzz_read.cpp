// The formatted reader: any lines against any layout, and internal reads.
//
// Input: the layout text on the first line, the lines to read after it.
// The variables follow the layout's data items (the kinds they take), then
// a fixed mixed list is read as well, to meet kinds that do not match.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"

using textfields::FixedText;
using textfields::InArg;
using textfields::IoStatus;
using textfields::Layout;
using textfields::LayoutItem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

namespace {

struct Targets {
    std::deque<int> ints;
    std::deque<float> floats;
    std::deque<double> doubles;
    std::deque<bool> bools;
    std::deque<FixedText> texts;
    std::vector<float> farr = std::vector<float>(5);
    std::vector<FixedText> tarr = std::vector<FixedText>(3, FixedText(7));
    std::vector<InArg> args;
};

// One variable per data item (repeats counted up to a bound), of the kind
// the item takes; reals alternate between float and double.
void targets_for(const Layout& l, Targets& t) {
    int n = 0;
    for (const LayoutItem& it : l.items()) {
        if (!it.is_data()) continue;
        const int rep = it.repeat < 4 ? it.repeat : 4;
        for (int r = 0; r < rep && n < 40; ++r, ++n) {
            switch (it.kind) {
            case LayoutItem::I: t.args.emplace_back(t.ints.emplace_back(-7)); break;
            case LayoutItem::F:
            case LayoutItem::E:
            case LayoutItem::D:
            case LayoutItem::G:
                if (n % 2) t.args.emplace_back(t.doubles.emplace_back(-7.0));
                else t.args.emplace_back(t.floats.emplace_back(-7.0f));
                break;
            case LayoutItem::L: t.args.emplace_back(t.bools.emplace_back(false)); break;
            case LayoutItem::A:
                t.args.emplace_back(t.texts.emplace_back(it.has_d ? (it.w + n) % 300 : 1 + n * 7 % 64));
                break;
            default: break;
            }
        }
    }
    // Arrays take several values each: they end the list.
    t.args.emplace_back(std::span<float>(t.farr));
    t.args.emplace_back(std::span<FixedText>(t.tarr));
}

void check_status(IoStatus st) {
    if (st != IoStatus::ok && st != IoStatus::end_of_file && st != IoStatus::conversion_error &&
        st != IoStatus::format_error)
        FUZZ_FAIL();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view lines;
    const std::string_view text = fuzz::first_line(fuzz::as_text(data, size), lines);
    std::optional<Layout> l = Layout::try_parse(text);
    if (!l) return 0;

    {
        Targets t;
        targets_for(*l, t);
        fuzz::MemoryLines src(lines);
        check_status(textfields::try_read_args(src, *l, t.args));
        for (const FixedText& x : t.texts) (void)x.trimmed();
    }
    {
        // Every kind of variable, whatever the layout says.
        int i = 0;
        float f = 0;
        double d = 0;
        bool b = false;
        FixedText s(12), s0(0);
        std::vector<int> ia(3);
        std::vector<double> da(2);
        fuzz::MemoryLines src(lines);
        check_status(textfields::try_read(src, *l, i, f, d, b, s, s0, std::span<int>(ia), std::span<double>(da)));
        if (s.len() != 12 || s0.len() != 0) FUZZ_FAIL();
    }
    {
        // Internal read of the first line, then the fatal form of the same read.
        std::string_view rest;
        const std::string_view rec = fuzz::first_line(lines, rest);
        Targets t;
        targets_for(*l, t);
        check_status(textfields::try_read_text_args(rec, *l, t.args));
        fuzz::guarded([&] {
            fuzz::MemoryLines src(lines);
            float x = 0, y = 0;
            FixedText a(29);
            textfields::read(src, *l, a, x, y);
        });
    }
    return 0;
}
