// Parser of layout texts into a flat item list.
#include <cctype>
#include <string>

#include "textfields/layout.hpp"
#include "textfields/process.hpp"

namespace textfields {

namespace {
// Bounds that keep a hostile layout from asking for absurd work or memory.
constexpr int max_width = 100000;
constexpr int max_repeat = 100000;
constexpr int max_depth = 32;
}  // namespace

struct LayoutParser {
    std::string_view s;
    size_t i = 0;
    std::string err;
    Layout out;

    bool fail(const char* why) {
        if (err.empty()) err = why;
        return false;
    }
    void skip_blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    int peek() {
        skip_blanks();
        return i < s.size() ? std::toupper(static_cast<unsigned char>(s[i])) : -1;
    }
    // Unsigned number, blanks inside ignored; -1 when there is none.
    long number() {
        skip_blanks();
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
        long v = 0;
        while (true) {
            skip_blanks();
            if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) break;
            v = v * 10 + (s[i] - '0');
            if (v > 10000000) v = 10000000;
            ++i;
        }
        return v;
    }
    bool width(long v, int& dst) {
        if (v < 0) return fail("missing width");
        if (v > max_width) return fail("width too large");
        dst = static_cast<int>(v);
        return true;
    }

    bool literal(char q) {
        ++i;  // opening quote
        LayoutItem it;
        it.kind = LayoutItem::Literal;
        while (true) {
            if (i >= s.size()) return fail("unterminated literal");
            if (s[i] == q) {
                if (i + 1 < s.size() && s[i + 1] == q) {
                    it.text += q;
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            it.text += s[i++];
        }
        out.items_.push_back(std::move(it));
        return true;
    }

    // One list up to the matching ')' (the opening one already consumed).
    bool list(int depth) {
        if (depth > max_depth) return fail("groups nested too deeply");
        bool need_item = true;  // an item is expected (after '(' or ',')
        bool after_item = false;
        while (true) {
            int c = peek();
            if (c < 0) return fail("missing closing parenthesis");
            if (c == ')') {
                ++i;
                // "()" is an empty group: accepted, it just holds nothing.
                return true;
            }
            if (c == ',') {
                if (need_item && !after_item) return fail("empty item");
                ++i;
                need_item = true;
                after_item = false;
                continue;
            }
            if (after_item && c != '/' && c != '(' && c != '\'' && c != '"' && c != ':') {
                // Commas may be left out only around '/', groups, literals and ':'.
                const LayoutItem& last = out.items_.back();  // after_item: not empty
                if (last.kind != LayoutItem::Slash && last.kind != LayoutItem::GroupClose &&
                    last.kind != LayoutItem::Literal && last.kind != LayoutItem::Colon)
                    return fail("missing comma");
            }
            const size_t before = out.items_.size();
            if (!item(depth)) return false;
            need_item = false;
            // Items that add nothing (S, SS, BN) need no comma after them.
            after_item = out.items_.size() > before;
        }
    }

    bool item(int depth) {
        long r = number();
        int c = peek();
        if (r == 0 && c != 'X' && c != 'H') return fail("zero repeat count");
        if (r > max_repeat) return fail("repeat count too large");
        const int rep = r < 0 ? 1 : static_cast<int>(r);
        if (c < 0) return fail("unexpected end");
        LayoutItem it;
        switch (c) {
        case '(': {
            ++i;
            const size_t open = out.items_.size();
            it.kind = LayoutItem::GroupOpen;
            it.repeat = rep;
            out.items_.push_back(it);
            if (!list(depth + 1)) return false;
            LayoutItem close;
            close.kind = LayoutItem::GroupClose;
            close.match = static_cast<int>(open);
            out.items_.push_back(close);
            out.items_[open].match = static_cast<int>(out.items_.size() - 1);
            if (depth == 0) out.reversion_ = static_cast<int>(open);
            return true;
        }
        case '\'':
        case '"':
            if (r >= 0) return fail("repeat count before a literal");
            return literal(static_cast<char>(s[i]));
        case 'H': {
            if (r <= 0) return fail("H literal without a count");
            ++i;  // characters follow raw, blanks included
            if (i + static_cast<size_t>(r) > s.size()) return fail("H literal runs past the end");
            it.kind = LayoutItem::Literal;
            it.text.assign(s.substr(i, static_cast<size_t>(r)));
            i += static_cast<size_t>(r);
            out.items_.push_back(std::move(it));
            return true;
        }
        case '/':
            ++i;
            it.kind = LayoutItem::Slash;
            it.repeat = rep;
            out.items_.push_back(it);
            return true;
        case ':':
            if (r >= 0) return fail("repeat count before ':'");
            ++i;
            it.kind = LayoutItem::Colon;
            out.items_.push_back(it);
            return true;
        case 'X':
            ++i;
            it.kind = LayoutItem::X;
            it.w = r < 0 ? 1 : static_cast<int>(r);  // a bare X moves one column
            if (it.w > max_width) return fail("skip too large");
            if (it.w == 0) return fail("zero skip");
            out.items_.push_back(it);
            return true;
        case 'T': {
            if (r >= 0) return fail("repeat count before T");
            ++i;
            int c2 = peek();
            if (c2 == 'L') { it.kind = LayoutItem::TL; ++i; }
            else if (c2 == 'R') { it.kind = LayoutItem::TR; ++i; }
            else it.kind = LayoutItem::T;
            if (!width(number(), it.w)) return false;
            if (it.kind == LayoutItem::T && it.w < 1) return fail("T column below 1");
            out.items_.push_back(it);
            return true;
        }
        case 'B': {
            // BN is the rule this reader applies anyway; BZ is not supported.
            ++i;
            int c2 = peek();
            if (c2 == 'N' && r < 0) { ++i; return true; }
            return fail("unsupported blank-control item");
        }
        case 'S': {
            // S and SS are the default sign rule; SP is not supported.
            ++i;
            int c2 = peek();
            if (c2 == 'S') ++i;
            else if (c2 == 'P') return fail("unsupported SP item");
            if (r >= 0) return fail("repeat count before S");
            return true;
        }
        case 'I': case 'F': case 'E': case 'D': case 'G': case 'A': case 'L': {
            ++i;
            it.repeat = rep;
            it.kind = c == 'I' ? LayoutItem::I : c == 'F' ? LayoutItem::F : c == 'E' ? LayoutItem::E
                    : c == 'D' ? LayoutItem::D : c == 'G' ? LayoutItem::G : c == 'A' ? LayoutItem::A
                    : LayoutItem::L;
            if (it.kind == LayoutItem::A) {
                long w = number();
                if (w == 0) return fail("zero width");
                if (w > 0) {
                    if (!width(w, it.w)) return false;
                    it.has_d = true;
                }
            } else {
                long w = number();
                if (!width(w, it.w)) return false;
                if (it.w == 0) return fail("zero width");
                if (it.kind == LayoutItem::I) {
                    if (peek() == '.') {
                        ++i;
                        if (!width(number(), it.d)) return false;
                        it.has_d = true;
                        if (it.d > it.w) return fail("minimum digits exceed width");
                    }
                } else if (it.kind != LayoutItem::L) {
                    if (peek() != '.') return fail("missing decimals");
                    ++i;
                    if (!width(number(), it.d)) return false;
                    if ((it.kind == LayoutItem::E || it.kind == LayoutItem::G) && peek() == 'E') {
                        ++i;
                        if (!width(number(), it.e)) return false;
                        if (it.e == 0) return fail("zero exponent digits");
                    }
                }
            }
            out.items_.push_back(it);
            out.has_data_ = true;
            return true;
        }
        default:
            return fail("unknown item");
        }
    }

    bool run() {
        if (peek() != '(') return fail("layout must start with '('");
        ++i;
        if (!list(0)) return false;
        if (peek() >= 0) return fail("text after the closing parenthesis");
        return true;
    }
};

std::optional<Layout> Layout::try_parse(std::string_view text, std::string* error) {
    LayoutParser p;
    p.s = text;
    if (!p.run()) {
        if (error) *error = p.err;
        return std::nullopt;
    }
    p.out.source_.assign(text);
    return std::move(p.out);
}

Layout Layout::parse(std::string_view text, std::string_view where) {
    std::string why;
    auto l = try_parse(text, &why);
    if (!l) fatal("format error (" + why + ") in layout \"" + std::string(text) + "\"", where);
    return std::move(*l);
}

}  // namespace textfields
