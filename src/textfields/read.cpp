// The formatted reader: a layout applied to the lines of a source.
#include <string>
#include <type_traits>

#include "edit.hpp"
#include "textfields/io.hpp"

namespace textfields {

namespace {

using Step = RecordWalker::Step;

bool real_item(const LayoutItem& it) {
    return it.kind == LayoutItem::F || it.kind == LayoutItem::E || it.kind == LayoutItem::D ||
           it.kind == LayoutItem::G;
}

// One field converted into one variable with one data item: a format error
// when the item does not suit the variable, a conversion error when the
// field does not hold a value of it. The variable changes only on success.
IoStatus store(const LayoutItem& it, std::string_view field, int& v) {
    if (it.kind != LayoutItem::I && it.kind != LayoutItem::G) return IoStatus::format_error;
    std::int32_t x;
    if (!detail::scan_int(field, x)) return IoStatus::conversion_error;
    v = x;
    return IoStatus::ok;
}
IoStatus store(const LayoutItem& it, std::string_view field, float& v) {
    if (!real_item(it)) return IoStatus::format_error;
    float x;
    if (!detail::scan_float(field, it.d, x)) return IoStatus::conversion_error;
    v = x;
    return IoStatus::ok;
}
IoStatus store(const LayoutItem& it, std::string_view field, double& v) {
    if (!real_item(it)) return IoStatus::format_error;
    double x;
    if (!detail::scan_double(field, it.d, x)) return IoStatus::conversion_error;
    v = x;
    return IoStatus::ok;
}
IoStatus store(const LayoutItem& it, std::string_view field, bool& v) {
    if (it.kind != LayoutItem::L) return IoStatus::format_error;
    bool x;
    if (!detail::scan_logical(field, x)) return IoStatus::conversion_error;
    v = x;
    return IoStatus::ok;
}
// A wider field gives the text its rightmost columns, a narrower one its
// columns then blanks.
IoStatus store(const LayoutItem& it, std::string_view field, FixedText& t) {
    if (it.kind != LayoutItem::A) return IoStatus::format_error;
    const size_t len = static_cast<size_t>(t.len());
    if (field.size() >= len) t.assign(field.substr(field.size() - len));
    else t.assign(field);
    return IoStatus::ok;
}

// Columns an item reads into a variable: its width, or for an A item
// without width the variable's declared length (-1: the variable is not a
// text, a format error).
int width_of(const LayoutItem& it, const ArgCursor<InArg>& vars) {
    if (it.kind != LayoutItem::A || it.has_d) return it.w;
    return vars.visit([](auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, FixedText>) return v.len();
        else return -1;
    });
}

// The columns [col, col + w) of a line, blank-padded past its end.
std::string_view take_field(std::string_view line, int col, int w, std::string& pad) {
    const size_t p = static_cast<size_t>(col), n = static_cast<size_t>(w);
    if (p + n <= line.size()) return line.substr(p, n);
    pad.assign(n, ' ');
    if (p < line.size()) pad.replace(0, line.size() - p, line.substr(p));
    return pad;
}

// internal: the source is one text held in memory. There, once every variable
// has its value, a trailing '/' or literal ends the read instead of failing:
// the text has no next record to move to, and nothing more is stored.
IoStatus run_read(LineSource& src, const Layout& f, std::span<const InArg> args, bool internal) {
    std::string_view line;
    if (!src.next_line(line)) return IoStatus::end_of_file;
    RecordWalker walk(f);
    ArgCursor<InArg> vars(args);
    std::string pad;
    while (true) {
        switch (walk.next(!vars.done())) {
        case Step::data: {
            const LayoutItem& it = walk.item();
            const int w = width_of(it, vars);
            if (w < 0) return IoStatus::format_error;
            const std::string_view field = take_field(line, walk.column(), w, pad);
            const IoStatus st = vars.visit([&](auto& v) { return store(it, field, v); });
            if (st != IoStatus::ok) return st;
            walk.advance(w);
            vars.advance();
            walk.took_value();
            break;
        }
        case Step::literal:
            // A literal cannot be read.
            if (internal && vars.done()) return IoStatus::ok;
            return IoStatus::format_error;
        case Step::new_record:
        case Step::reversion:
            if (internal && vars.done()) return IoStatus::ok;
            if (!src.next_line(line)) return IoStatus::end_of_file;
            break;
        case Step::done: return IoStatus::ok;
        case Step::error: return IoStatus::format_error;
        }
    }
}

}  // namespace

IoStatus try_read_args(LineSource& src, const Layout& f, std::span<const InArg> args) {
    return run_read(src, f, args, false);
}

IoStatus try_read_text_args(std::string_view rec, const Layout& f, std::span<const InArg> args) {
    TextSource src(rec);
    return run_read(src, f, args, true);
}

}  // namespace textfields
