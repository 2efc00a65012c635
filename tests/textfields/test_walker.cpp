// The walker of the control items that the writer, the reader and the
// record-format resolution share: the column of each field, new records,
// reversion, ':' and the faults it refuses a layout for.
#include <gtest/gtest.h>

#include <string>

#include "textfields/layout.hpp"

using namespace textfields;

namespace {

// The steps of a transfer of n values, as text: D<column> for a data item,
// L<column> for a literal, / for a new record, R for reversion, then end or
// err:<fault>. Each field takes its item's width, each literal its length.
std::string trace(std::string_view text, int n) {
    const Layout l = Layout::parse(text);
    RecordWalker walk(l);
    std::string s;
    for (;;) {
        if (!s.empty()) s += ' ';
        switch (walk.next(n > 0)) {
        case RecordWalker::Step::data:
            s += 'D';
            s += std::to_string(walk.column());
            walk.advance(walk.item().w);
            walk.took_value();
            --n;
            break;
        case RecordWalker::Step::literal:
            s += 'L';
            s += std::to_string(walk.column());
            walk.advance(static_cast<int>(walk.item().text.size()));
            break;
        case RecordWalker::Step::new_record: s += "/"; break;
        case RecordWalker::Step::reversion: s += "R"; break;
        case RecordWalker::Step::done: return s + "end";
        case RecordWalker::Step::error:
            switch (walk.fault()) {
            case RecordWalker::Fault::empty_pass: return s + "err:empty_pass";
            case RecordWalker::Fault::looping: return s + "err:looping";
            case RecordWalker::Fault::column: return s + "err:column";
            case RecordWalker::Fault::none: return s + "err:none";
            }
        }
    }
}

TEST(RecordWalker, ColumnsRecordsReversionAndFaults) {
    struct Case {
        const char* layout;
        int values;
        const char* steps;
    };
    const Case cases[] = {
        // X and TR move right, T to a column, TL left but not before column 1.
        {"(I3,2X,I2,T2,I1,TL2,I1,TR3,I1)", 5, "D0 D5 D1 D0 D4 end"},
        {"(I2,TL9,I1)", 2, "D0 D0 end"},
        // Reversion restarts at the last top-level group, at column 1; ':'
        // ends the transfer before the literal once no value is left.
        {"(I1,2(I2,:,'x'))", 6, "D0 D1 L3 D4 L6 R D0 L2 D3 L5 R D0 end"},
        {"(I1,/,I1)", 2, "D0 / D0 end"},
        // The end of the layout, or a data item, with no value left ends the
        // transfer.
        {"(I1,'a')", 1, "D0 L1 end"},
        {"(I1,'a')", 0, "end"},
        {"('a',I1)", 0, "L0 end"},
        // A pass that takes no value would repeat forever.
        {"('a')", 1, "L0 err:empty_pass"},
        {"(I1,(1X))", 2, "D0 R err:empty_pass"},
        // Columns past the furthest one, and items without end between two values.
        {"(11(100000X),I1)", 1, "err:column"},
        {"(I1,1000(1000(1X,TL1)),I1)", 2, "D0 err:looping"},
    };
    for (const Case& c : cases) EXPECT_EQ(trace(c.layout, c.values), c.steps) << c.layout;
}

}  // namespace
