// Layouts: a layout text such as "(A29,F10.3,3E14.5)" parsed once into a flat
// list of items, then applied by the writer and the reader as often as needed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textfields {

struct LayoutItem {
    enum Kind : unsigned char {
        I, F, E, D, G, A, L,      // data items
        X, T, TL, TR, Slash,      // positioning and new line
        Literal,                  // quoted text or nH
        GroupOpen, GroupClose,    // parenthesised group bounds
        Colon                     // stop when no value remains
    };
    Kind kind = X;
    int w = 0;        // width (A without width: 0 = the value's declared length)
    int d = 0;        // decimals (F, E, D, G) or minimum digits m (I)
    int e = 0;        // exponent digits (E, G with Ee); 0 = default
    bool has_d = false;   // I: ".m" given; A: w given
    int repeat = 1;       // GroupOpen: repeat count of the group
    int match = -1;       // GroupOpen: index of its GroupClose; GroupClose: of its GroupOpen
    std::string text;     // Literal

    bool is_data() const { return kind <= L; }
};

class Layout {
public:
    Layout() = default;

    // Parses a layout text (blanks ignored, either case). An invalid text is a
    // fatal format error naming `where` (a file name or a routine name).
    static Layout parse(std::string_view text, std::string_view where = "layout text");
    // Same, returning nothing on an invalid text; `error` receives a reason.
    static std::optional<Layout> try_parse(std::string_view text, std::string* error = nullptr);

    const std::vector<LayoutItem>& items() const { return items_; }
    // Index of the item where reversion restarts (the opening of the last
    // top-level group, or 0).
    int reversion() const { return reversion_; }
    // Repeat count of the group reversion restarts at (1 when none).
    bool has_data_items() const { return has_data_; }
    const std::string& source() const { return source_; }

private:
    std::vector<LayoutItem> items_;  // without the outer parentheses
    int reversion_ = 0;
    bool has_data_ = false;
    std::string source_;
    friend struct LayoutParser;
};

// Walks a layout item by item, the one walker of every reader and writer of
// layouts: groups are repeated by their counts, data items and '/' are
// returned as often as their repeat count, and reversion restarts at the
// last top-level group.
class LayoutWalker {
public:
    explicit LayoutWalker(const Layout& l) : items_(l.items()), rev_(l.reversion()) {}

    // Next data or control item (X, T, TL, TR, '/', ':', literal); nullptr
    // at the end of the layout, or when max_group_steps group bounds pass
    // without an item (empty groups repeated without end): stuck() then says so.
    const LayoutItem* next() {
        long steps = 0;
        while (true) {
            if (left_ > 0) {
                --left_;
                return cur_;
            }
            if (idx_ >= static_cast<int>(items_.size())) return nullptr;
            const LayoutItem& it = items_[static_cast<size_t>(idx_)];
            if (it.kind == LayoutItem::GroupOpen || it.kind == LayoutItem::GroupClose) {
                if (++steps > max_group_steps) {
                    stuck_ = true;
                    return nullptr;
                }
                if (it.kind == LayoutItem::GroupOpen) {
                    if (depth_ < max_frames) stack_[depth_++] = Frame{idx_, it.repeat};
                    ++idx_;
                } else if (depth_ > 0 && --stack_[depth_ - 1].left > 0) {
                    idx_ = stack_[depth_ - 1].open + 1;
                } else {
                    if (depth_ > 0) --depth_;
                    ++idx_;
                }
                continue;
            }
            ++idx_;
            cur_ = &it;
            left_ = (it.is_data() || it.kind == LayoutItem::Slash) ? it.repeat - 1 : 0;
            return cur_;
        }
    }
    // Restarts at the reversion point (the last top-level group, or the start).
    void revert() {
        idx_ = rev_;
        depth_ = 0;
        left_ = 0;
    }
    bool stuck() const { return stuck_; }

    static constexpr long max_group_steps = 1000000;

private:
    // Deeper than the parser allows groups to nest.
    static constexpr int max_frames = 64;
    struct Frame {
        int open;
        int left;
    };
    const std::vector<LayoutItem>& items_;
    int rev_;
    int idx_ = 0;
    Frame stack_[max_frames];
    int depth_ = 0;
    const LayoutItem* cur_ = nullptr;
    int left_ = 0;
    bool stuck_ = false;
};

// The control items of a transfer, for the writer, the formatted reader and
// the column resolution of the L1 record format alike: walks a layout over
// records column by column. X, T, TL and TR move the
// column; '/' and reversion (the layout ends while values remain) start a
// new record at column 1; ':' and the end of the layout finish the transfer
// when no value remains. Data items and literals go to the caller, which
// moves the column past what it wrote or read (advance) and says when a
// value was taken (took_value).
//
// A layout that would repeat without end is a format error: a pass that
// takes no value before reversion, empty groups repeated without end, or
// max_idle_steps items without a value; so is a column past max_column.
class RecordWalker {
public:
    enum class Step {
        data,        // item() is a data item and a value remains
        literal,     // item() is a literal
        new_record,  // '/': the next record starts, at column 1
        reversion,   // the layout ended with values left: the next record
                     // starts, at column 1, with the layout's last group
        done,        // no value remains: the transfer is complete
        error,       // format error; fault() says which
    };
    enum class Fault {
        none,
        empty_pass,  // a pass over the layout took no value
        looping,     // too many items without a value, or empty groups repeated
        column,      // a column past max_column
    };

    explicit RecordWalker(const Layout& l) : walk_(l), has_data_(l.has_data_items()) {}

    // The next step; values_left says whether a value (or a variable) is
    // still to be transferred.
    Step next(bool values_left) {
        if (col_ > max_column) return fail(Fault::column);
        while (true) {
            const LayoutItem* it = walk_.next();
            if (!it) {
                if (walk_.stuck()) return fail(Fault::looping);
                if (!values_left) return Step::done;
                if (!has_data_ || !took_) return fail(Fault::empty_pass);
                walk_.revert();
                took_ = false;
                col_ = 0;
                return Step::reversion;
            }
            if (++idle_ > max_idle_steps) return fail(Fault::looping);
            cur_ = it;
            switch (it->kind) {
            case LayoutItem::X:
            case LayoutItem::TR: col_ += it->w; break;
            case LayoutItem::TL: col_ = col_ > it->w ? col_ - it->w : 0; break;
            case LayoutItem::T: col_ = it->w - 1; break;
            case LayoutItem::Slash: col_ = 0; return Step::new_record;
            case LayoutItem::Colon:
                if (!values_left) return Step::done;
                break;
            case LayoutItem::Literal: return Step::literal;
            default:
                if (it->is_data()) return values_left ? Step::data : Step::done;
                break;
            }
            if (col_ > max_column) return fail(Fault::column);
        }
    }
    const LayoutItem& item() const { return *cur_; }
    // Column of the next field, from 0.
    int column() const { return col_; }
    // The caller wrote or read n columns at the current one.
    void advance(int n) { col_ += n; }
    // The caller took a value for the current data item.
    void took_value() {
        idle_ = 0;
        took_ = true;
    }
    // Why the last error step was given.
    Fault fault() const { return fault_; }

    // Furthest column a record may reach.
    static constexpr int max_column = 1 << 20;
    // Items without a value before the layout is declared looping (a
    // hostile layout of nested repeated control items).
    static constexpr long max_idle_steps = 1000000;

private:
    Step fail(Fault f) {
        fault_ = f;
        return Step::error;
    }
    LayoutWalker walk_;
    bool has_data_;
    Fault fault_ = Fault::none;
    const LayoutItem* cur_ = nullptr;
    int col_ = 0;
    long idle_ = 0;
    bool took_ = false;
};

}  // namespace textfields
