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

}  // namespace textfields
