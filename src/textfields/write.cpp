// The writer: a layout applied to values, list-directed output, and their
// targets (a file, memory, a fixed-length text).
#include <algorithm>
#include <string>
#include <type_traits>

#include "edit.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace textfields {

namespace {

using Step = RecordWalker::Step;

// The record being built: fields are placed at the walker's column, over
// what is there or after blanks.
void place(std::string& rec, int col, std::string_view s) {
    const size_t p = static_cast<size_t>(col);
    if (rec.size() < p) rec.append(p - rec.size(), ' ');
    const size_t over = std::min(s.size(), rec.size() - p);
    rec.replace(p, over, s.data(), over);
    if (over < s.size()) rec.append(s.substr(over));
}

// One value edited with one data item; false when the item does not suit
// the value (a format error). G takes every kind of value.
bool edit(std::string& out, const LayoutItem& it, int v) {
    if (it.kind == LayoutItem::I) {
        detail::edit_int(out, v, it);
        return true;
    }
    if (it.kind == LayoutItem::G) {
        LayoutItem iw = it;
        iw.kind = LayoutItem::I;
        iw.has_d = false;
        detail::edit_int(out, v, iw);
        return true;
    }
    return false;
}
bool edit(std::string& out, const LayoutItem& it, double v) {
    if (it.kind == LayoutItem::F || it.kind == LayoutItem::E || it.kind == LayoutItem::D ||
        it.kind == LayoutItem::G) {
        detail::edit_real(out, v, it);
        return true;
    }
    return false;
}
bool edit(std::string& out, const LayoutItem& it, float v) { return edit(out, it, static_cast<double>(v)); }
bool edit(std::string& out, const LayoutItem& it, bool v) {
    if (it.kind == LayoutItem::L || it.kind == LayoutItem::G) {
        detail::edit_logical(out, v, it.w);
        return true;
    }
    return false;
}
bool edit(std::string& out, const LayoutItem& it, std::string_view v) {
    if (it.kind == LayoutItem::A) {
        detail::edit_text(out, v, it);
        return true;
    }
    if (it.kind == LayoutItem::G) {
        LayoutItem aw = it;
        aw.kind = LayoutItem::A;
        aw.has_d = true;
        detail::edit_text(out, v, aw);
        return true;
    }
    return false;
}

// Applies a layout to values; every finished record goes to sink(rec),
// which returns false to refuse it. False on a format error (format_error
// set) or when the sink refuses a record.
template <class Sink>
bool run_write(const Layout& f, std::span<const OutArg> args, std::string& rec, Sink&& sink, bool& format_error) {
    format_error = false;
    RecordWalker walk(f);
    ArgCursor<OutArg> vals(args);
    std::string field;
    rec.clear();
    while (true) {
        switch (walk.next(!vals.done())) {
        case Step::data: {
            field.clear();
            if (!vals.visit([&](auto v) { return edit(field, walk.item(), v); })) {
                format_error = true;
                return false;
            }
            place(rec, walk.column(), field);
            walk.advance(static_cast<int>(field.size()));
            vals.advance();
            walk.took_value();
            break;
        }
        case Step::literal:
            place(rec, walk.column(), walk.item().text);
            walk.advance(static_cast<int>(walk.item().text.size()));
            break;
        case Step::new_record:
        case Step::reversion:
            if (!sink(std::string_view(rec))) return false;
            rec.clear();
            break;
        case Step::done: return sink(std::string_view(rec));
        case Step::error: format_error = true; return false;
        }
    }
}

[[noreturn]] void format_failed(const Layout& f, std::string_view name) {
    fatal("format error in layout \"" + f.source() + "\"", name);
}

// List-directed output of one record: a leading blank, then integers in I12,
// reals in G15.7, doubles in G25.15, logicals as " T"/" F" and texts as they
// are, one after the other.
void run_free(std::span<const OutArg> args, std::string& rec) {
    static const LayoutItem i12 = [] { LayoutItem it; it.kind = LayoutItem::I; it.w = 12; return it; }();
    static const LayoutItem g15 = [] { LayoutItem it; it.kind = LayoutItem::G; it.w = 15; it.d = 7; return it; }();
    static const LayoutItem g25 = [] { LayoutItem it; it.kind = LayoutItem::G; it.w = 25; it.d = 15; return it; }();
    static const LayoutItem atext = [] { LayoutItem it; it.kind = LayoutItem::A; return it; }();
    rec.assign(1, ' ');
    for (ArgCursor<OutArg> v(args); !v.done(); v.advance()) {
        v.visit([&](auto x) {
            using T = decltype(x);
            if constexpr (std::is_same_v<T, int>) edit(rec, i12, x);
            else if constexpr (std::is_same_v<T, float>) edit(rec, g15, x);
            else if constexpr (std::is_same_v<T, double>) edit(rec, g25, x);
            else if constexpr (std::is_same_v<T, bool>) rec += x ? " T" : " F";
            else edit(rec, atext, x);
        });
    }
}

}  // namespace

void TextWriter::write_args(const Layout& f, std::span<const OutArg> args) {
    bool ferr;
    if (!run_write(f, args, rec_, [this](std::string_view r) { line(r); return true; }, ferr))
        format_failed(f, name_);
}

void TextWriter::free_args(std::span<const OutArg> args) {
    run_free(args, rec_);
    put(rec_);
}

std::string format_args(const Layout& f, std::span<const OutArg> args) {
    std::string rec, all;
    bool ferr;
    const auto append = [&all](std::string_view r) {
        if (!all.empty()) all.push_back('\n');
        all.append(r);
        return true;
    };
    if (!run_write(f, args, rec, append, ferr)) format_failed(f, "internal text");
    return all;
}

std::string format_free_args(std::span<const OutArg> args) {
    std::string rec;
    run_free(args, rec);
    return rec;
}

bool try_write_text_args(FixedText& dst, const Layout& f, std::span<const OutArg> args) {
    std::string rec;
    bool ferr;
    int records = 0;
    // One record that fits the text; a second record, or a longer one, is an
    // output overflow.
    const auto into_text = [&](std::string_view r) {
        if (++records > 1 || static_cast<int>(r.size()) > dst.len()) return false;
        dst.assign(r);
        return true;
    };
    if (!run_write(f, args, rec, into_text, ferr)) {
        if (ferr) format_failed(f, "internal text");
        return false;
    }
    return true;
}

}  // namespace textfields
