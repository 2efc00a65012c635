// Application of layouts to values (writer) and to lines (reader), list-directed
// input and output, and the sequential file reader and writer.
#include "textfields/io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "edit.hpp"
#include "textfields/process.hpp"

namespace textfields {

using detail::edit_int;
using detail::edit_logical;
using detail::edit_real;
using detail::edit_text;

std::string_view status_text(IoStatus st) {
    switch (st) {
    case IoStatus::ok: return "no error";
    case IoStatus::end_of_file: return "end of file";
    case IoStatus::conversion_error: return "input conversion error";
    case IoStatus::format_error: return "format error";
    }
    return "unknown condition";
}

void fatal_io(IoStatus st, std::string_view name) { fatal(status_text(st), name); }

std::string where(const LineSource& src) {
    std::string w(src.name());
    if (const long long n = src.line_number(); n > 0) w += ", line " + std::to_string(n);
    return w;
}

void fatal_io(IoStatus st, const LineSource& src) {
    // The end of a file is met after its last line, any other condition on
    // the line read last.
    const long long n = src.line_number();
    if (st == IoStatus::end_of_file && n > 0)
        fatal(status_text(st), std::string(src.name()) + ", after line " + std::to_string(n));
    fatal(status_text(st), where(src));
}

void require_finite(double v, std::string_view what, const LineSource& src) {
    if (std::isfinite(v)) [[likely]]
        return;
    std::string c = "non-finite value ";
    // A number too large for its field reads as an infinity: say so.
    c += std::isnan(v) ? "NaN" : (v > 0 ? "Inf (infinite or too large)" : "-Inf (infinite or too large)");
    c += " for ";
    c += what;
    fatal(c, where(src));
}

std::string write_failure(int error) {
    std::string t = "write failure (";
    t += error != 0 ? std::strerror(error) : "unknown error";
    t += ")";
    return t;
}

int& dummy_int() {
    static int d = 0;
    return d;
}

namespace {

// Longest record the writer builds and furthest column the reader moves to.
constexpr int max_record = 1 << 20;
// Items processed without consuming a value before the layout is declared
// looping (a hostile layout of nested repeated control items).
constexpr long max_idle_steps = 1000000;

// The values of a write, one at a time (arrays element by element).
class ValueIter {
public:
    explicit ValueIter(std::span<const OutArg> a) : a_(a) { settle(); }
    bool done() const { return i_ >= a_.size(); }
    const OutArg& arg() const { return a_[i_]; }
    size_t elem() const { return j_; }
    void advance() {
        if (is_array(a_[i_].kind)) {
            if (++j_ < a_[i_].n) return;
        }
        ++i_;
        j_ = 0;
        settle();
    }

private:
    static bool is_array(OutArg::Kind k) { return k >= OutArg::IntArr; }
    void settle() {
        while (i_ < a_.size() && is_array(a_[i_].kind) && a_[i_].n == 0) ++i_;
    }
    std::span<const OutArg> a_;
    size_t i_ = 0, j_ = 0;
};

// Builds records; hands each complete one to a sink.
struct RecordBuilder {
    std::string& rec;
    int pos = 0;  // next column, 0-based
    std::string field;

    explicit RecordBuilder(std::string& r) : rec(r) { rec.clear(); }
    void put(std::string_view s) {
        const size_t p = static_cast<size_t>(pos);
        if (rec.size() < p) rec.append(p - rec.size(), ' ');
        const size_t over = std::min(s.size(), rec.size() - p);
        rec.replace(p, over, s.data(), over);
        if (over < s.size()) rec.append(s.substr(over));
        pos += static_cast<int>(s.size());
    }
};

using Sink = bool (*)(void* ctx, std::string_view rec);

// Edits one value with one data item. False on a format error.
bool edit_value(std::string& out, const LayoutItem& it, const OutArg& a, size_t j) {
    switch (a.kind) {
    case OutArg::Int:
    case OutArg::IntArr: {
        const int v = a.kind == OutArg::Int ? a.i : static_cast<const int*>(a.p)[j];
        if (it.kind == LayoutItem::I) { edit_int(out, v, it); return true; }
        if (it.kind == LayoutItem::G) {
            LayoutItem iw = it;
            iw.kind = LayoutItem::I;
            iw.has_d = false;
            edit_int(out, v, iw);
            return true;
        }
        return false;
    }
    case OutArg::Float:
    case OutArg::Double:
    case OutArg::FloatArr:
    case OutArg::DoubleArr: {
        double v;
        if (a.kind == OutArg::Float) v = a.f;
        else if (a.kind == OutArg::Double) v = a.d;
        else if (a.kind == OutArg::FloatArr) v = static_cast<const float*>(a.p)[j];
        else v = static_cast<const double*>(a.p)[j];
        if (it.kind == LayoutItem::F || it.kind == LayoutItem::E || it.kind == LayoutItem::D ||
            it.kind == LayoutItem::G) {
            edit_real(out, v, it);
            return true;
        }
        return false;
    }
    case OutArg::Logical:
        if (it.kind == LayoutItem::L || it.kind == LayoutItem::G) {
            edit_logical(out, a.l, it.w);
            return true;
        }
        return false;
    case OutArg::Text:
    case OutArg::TextArr:
    case OutArg::ViewArr: {
        std::string_view v;
        if (a.kind == OutArg::Text) v = std::string_view(static_cast<const char*>(a.p), a.n);
        else if (a.kind == OutArg::TextArr) v = static_cast<const FixedText*>(a.p)[j].view();
        else v = static_cast<const std::string_view*>(a.p)[j];
        if (it.kind == LayoutItem::A) { edit_text(out, v, it); return true; }
        if (it.kind == LayoutItem::G) {
            LayoutItem aw = it;
            aw.kind = LayoutItem::A;
            aw.has_d = true;
            edit_text(out, v, aw);
            return true;
        }
        return false;
    }
    }
    return false;
}

// Applies a layout to values; every finished record goes to the sink.
// Returns false on a format error or when the sink refuses a record.
bool run_write(const Layout& f, std::span<const OutArg> args, std::string& rec, Sink sink, void* ctx,
               bool& format_error) {
    format_error = false;
    LayoutWalker cur(f);
    ValueIter vals(args);
    RecordBuilder rb(rec);
    long idle = 0;
    // A pass over the layout that places no value would repeat forever (a
    // reversion group without data items): a format error.
    bool took = false;
    while (true) {
        const LayoutItem* it = cur.next();
        if (!it && cur.stuck()) { format_error = true; return false; }
        if (!it) {
            if (vals.done()) break;
            if (!f.has_data_items() || !took) { format_error = true; return false; }
            if (!sink(ctx, rec)) return false;
            rb.rec.clear();
            rb.pos = 0;
            cur.revert();
            took = false;
            continue;
        }
        if (++idle > max_idle_steps) { format_error = true; return false; }
        if (it->is_data()) {
            if (vals.done()) break;
            rb.field.clear();
            if (!edit_value(rb.field, *it, vals.arg(), vals.elem())) { format_error = true; return false; }
            rb.put(rb.field);
            vals.advance();
            idle = 0;
            took = true;
        } else {
            switch (it->kind) {
            case LayoutItem::Literal: rb.put(it->text); break;
            case LayoutItem::X:
            case LayoutItem::TR: rb.pos += it->w; break;
            case LayoutItem::TL: rb.pos = rb.pos > it->w ? rb.pos - it->w : 0; break;
            case LayoutItem::T: rb.pos = it->w - 1; break;
            case LayoutItem::Slash:
                if (!sink(ctx, rec)) return false;
                rb.rec.clear();
                rb.pos = 0;
                break;
            case LayoutItem::Colon:
                if (vals.done()) goto finished;
                break;
            default: break;
            }
        }
        if (rb.pos > max_record || static_cast<int>(rec.size()) > max_record) {
            format_error = true;
            return false;
        }
    }
finished:
    return sink(ctx, rec);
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
    for (ValueIter v(args); !v.done(); v.advance()) {
        const OutArg& a = v.arg();
        switch (a.kind) {
        case OutArg::Int:
        case OutArg::IntArr: edit_value(rec, i12, a, v.elem()); break;
        case OutArg::Float:
        case OutArg::FloatArr: edit_value(rec, g15, a, v.elem()); break;
        case OutArg::Double:
        case OutArg::DoubleArr: edit_value(rec, g25, a, v.elem()); break;
        case OutArg::Logical: rec += a.l ? " T" : " F"; break;
        default: edit_value(rec, atext, a, v.elem()); break;
        }
    }
}

bool append_sink(void* ctx, std::string_view rec) {
    std::string& s = *static_cast<std::string*>(ctx);
    if (!s.empty()) s.push_back('\n');
    s.append(rec);
    return true;
}

struct InternalCtx {
    FixedText* dst;
    int records = 0;
};
bool internal_sink(void* ctx, std::string_view rec) {
    auto& c = *static_cast<InternalCtx*>(ctx);
    if (++c.records > 1 || static_cast<int>(rec.size()) > c.dst->len()) return false;
    c.dst->assign(rec);
    return true;
}

// ------------------------------------------------------------ reading ---

// The variables of a read, one at a time.
class TargetIter {
public:
    explicit TargetIter(std::span<const InArg> a) : a_(a) { settle(); }
    bool done() const { return i_ >= a_.size(); }
    const InArg& arg() const { return a_[i_]; }
    size_t elem() const { return j_; }
    void advance() {
        if (a_[i_].kind >= InArg::IntArr && ++j_ < a_[i_].n) return;
        ++i_;
        j_ = 0;
        settle();
    }

private:
    void settle() {
        while (i_ < a_.size() && a_[i_].kind >= InArg::IntArr && a_[i_].n == 0) ++i_;
    }
    std::span<const InArg> a_;
    size_t i_ = 0, j_ = 0;
};

FixedText& text_target(const InArg& a, size_t j) {
    return a.kind == InArg::Text ? *static_cast<FixedText*>(a.p) : static_cast<FixedText*>(a.p)[j];
}

// Converts one field into the current variable with a data item.
IoStatus store_field(const LayoutItem& it, std::string_view field, const InArg& a, size_t j) {
    const bool real_item = it.kind == LayoutItem::F || it.kind == LayoutItem::E || it.kind == LayoutItem::D ||
                           it.kind == LayoutItem::G;
    switch (a.kind) {
    case InArg::Int:
    case InArg::IntArr: {
        if (it.kind != LayoutItem::I && it.kind != LayoutItem::G) return IoStatus::format_error;
        std::int32_t v;
        if (!detail::scan_int(field, v)) return IoStatus::conversion_error;
        (a.kind == InArg::Int ? *static_cast<int*>(a.p) : static_cast<int*>(a.p)[j]) = v;
        return IoStatus::ok;
    }
    case InArg::Float:
    case InArg::FloatArr: {
        if (!real_item) return IoStatus::format_error;
        float v;
        if (!detail::scan_float(field, it.d, v)) return IoStatus::conversion_error;
        (a.kind == InArg::Float ? *static_cast<float*>(a.p) : static_cast<float*>(a.p)[j]) = v;
        return IoStatus::ok;
    }
    case InArg::Double:
    case InArg::DoubleArr: {
        if (!real_item) return IoStatus::format_error;
        double v;
        if (!detail::scan_double(field, it.d, v)) return IoStatus::conversion_error;
        (a.kind == InArg::Double ? *static_cast<double*>(a.p) : static_cast<double*>(a.p)[j]) = v;
        return IoStatus::ok;
    }
    case InArg::Logical: {
        if (it.kind != LayoutItem::L) return IoStatus::format_error;
        bool v;
        if (!detail::scan_logical(field, v)) return IoStatus::conversion_error;
        *static_cast<bool*>(a.p) = v;
        return IoStatus::ok;
    }
    case InArg::Text:
    case InArg::TextArr: {
        if (it.kind != LayoutItem::A) return IoStatus::format_error;
        FixedText& t = text_target(a, j);
        const size_t len = static_cast<size_t>(t.len());
        if (field.size() >= len) t.assign(field.substr(field.size() - len));
        else t.assign(field);
        return IoStatus::ok;
    }
    }
    return IoStatus::format_error;
}

// The columns [pos, pos + w) of a line, blank-padded past its end.
std::string_view take_field(std::string_view line, int pos, int w, std::string& pad) {
    const size_t p = static_cast<size_t>(pos), n = static_cast<size_t>(w);
    if (p + n <= line.size()) return line.substr(p, n);
    pad.assign(n, ' ');
    if (p < line.size()) pad.replace(0, line.size() - p, line.substr(p));
    return pad;
}

// internal: the source is one text held in memory. There, once every variable
// has its value, a trailing '/' or literal ends the read instead of failing:
// the text has no next record to move to, and nothing more is stored.
IoStatus run_read(LineSource& src, const Layout& f, std::span<const InArg> args, bool internal = false) {
    std::string_view line;
    if (!src.next_line(line)) return IoStatus::end_of_file;
    LayoutWalker cur(f);
    TargetIter vars(args);
    int pos = 0;
    long idle = 0;
    bool took = false;  // as in run_write: a pass that fills no variable would repeat forever
    std::string pad;
    while (true) {
        const LayoutItem* it = cur.next();
        if (!it && cur.stuck()) return IoStatus::format_error;
        if (!it) {
            if (vars.done()) break;
            if (!f.has_data_items() || !took) return IoStatus::format_error;
            if (!src.next_line(line)) return IoStatus::end_of_file;
            pos = 0;
            cur.revert();
            took = false;
            continue;
        }
        if (++idle > max_idle_steps) return IoStatus::format_error;
        if (it->is_data()) {
            if (vars.done()) break;
            int w = it->w;
            if (it->kind == LayoutItem::A && !it->has_d) {
                const InArg& a = vars.arg();
                if (a.kind != InArg::Text && a.kind != InArg::TextArr) return IoStatus::format_error;
                w = text_target(a, vars.elem()).len();
            }
            std::string_view field = take_field(line, pos, w, pad);
            IoStatus st = store_field(*it, field, vars.arg(), vars.elem());
            if (st != IoStatus::ok) return st;
            pos += w;
            vars.advance();
            idle = 0;
            took = true;
        } else {
            switch (it->kind) {
            case LayoutItem::X:
            case LayoutItem::TR: pos += it->w; break;
            case LayoutItem::TL: pos = pos > it->w ? pos - it->w : 0; break;
            case LayoutItem::T: pos = it->w - 1; break;
            case LayoutItem::Slash:
                if (internal && vars.done()) return IoStatus::ok;
                if (!src.next_line(line)) return IoStatus::end_of_file;
                pos = 0;
                break;
            case LayoutItem::Colon:
                if (vars.done()) return IoStatus::ok;
                break;
            case LayoutItem::Literal:
                if (internal && vars.done()) return IoStatus::ok;
                return IoStatus::format_error;
            default: break;
            }
        }
        if (pos > max_record) return IoStatus::format_error;
    }
    return IoStatus::ok;
}

// ------------------------------------------------------ list-directed ---

bool is_sep(char c) { return c == ' ' || c == ',' || c == '/' || c == '\t'; }

// Stores one list-directed value into the current variable.
IoStatus store_free(std::string_view tok, bool quoted, const InArg& a, size_t j) {
    switch (a.kind) {
    case InArg::Int:
    case InArg::IntArr: {
        std::int32_t v;
        if (quoted || !detail::scan_int(tok, v)) return IoStatus::conversion_error;
        (a.kind == InArg::Int ? *static_cast<int*>(a.p) : static_cast<int*>(a.p)[j]) = v;
        return IoStatus::ok;
    }
    case InArg::Float:
    case InArg::FloatArr: {
        float v;
        if (quoted || !detail::scan_float(tok, -1, v)) return IoStatus::conversion_error;
        (a.kind == InArg::Float ? *static_cast<float*>(a.p) : static_cast<float*>(a.p)[j]) = v;
        return IoStatus::ok;
    }
    case InArg::Double:
    case InArg::DoubleArr: {
        double v;
        if (quoted || !detail::scan_double(tok, -1, v)) return IoStatus::conversion_error;
        (a.kind == InArg::Double ? *static_cast<double*>(a.p) : static_cast<double*>(a.p)[j]) = v;
        return IoStatus::ok;
    }
    case InArg::Logical: {
        bool v;
        if (quoted || !detail::scan_logical(tok, v)) return IoStatus::conversion_error;
        *static_cast<bool*>(a.p) = v;
        return IoStatus::ok;
    }
    case InArg::Text:
    case InArg::TextArr:
        text_target(a, j).assign(tok);
        return IoStatus::ok;
    }
    return IoStatus::format_error;
}

IoStatus run_read_free(LineSource& src, std::span<const InArg> args) {
    TargetIter vars(args);
    std::string_view line;
    size_t p = 0;
    bool have_line = false;
    std::string tok;
    // After a value, blanks and line ends up to the next comma belong to the
    // same separator: a comma that starts the next line is not a null value.
    bool after_value = false;
    while (!vars.done()) {
        // Skip blanks and line ends up to the next value, comma or slash.
        while (true) {
            if (!have_line) {
                if (!src.next_line(line)) return IoStatus::end_of_file;
                have_line = true;
                p = 0;
            }
            while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
            if (p < line.size()) break;
            have_line = false;
        }
        const char c = line[p];
        if (c == '/') return IoStatus::ok;  // the remaining variables keep their values
        if (c == ',') {                      // null value: the variable keeps its value
            ++p;
            if (after_value) after_value = false;
            else vars.advance();
            continue;
        }
        // One value, possibly "r*v" or "r*".
        tok.clear();
        bool quoted = false;
        long repeat = 1;
        size_t q = p;
        while (q < line.size() && line[q] >= '0' && line[q] <= '9') ++q;
        if (q > p && q < line.size() && line[q] == '*') {
            repeat = 0;
            for (size_t k = p; k < q; ++k) repeat = std::min(repeat * 10 + (line[k] - '0'), 100000000L);
            if (repeat == 0) return IoStatus::conversion_error;
            p = q + 1;
        }
        bool null_value = false;
        if (p < line.size() && (line[p] == '\'' || line[p] == '"')) {
            const char quote = line[p++];
            quoted = true;
            while (true) {
                if (p >= line.size()) break;  // an unterminated quote ends with the line
                if (line[p] == quote) {
                    if (p + 1 < line.size() && line[p + 1] == quote) {
                        tok += quote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                tok += line[p++];
            }
        } else if (p >= line.size() || is_sep(line[p])) {
            null_value = true;  // "r*" alone: r null values
        } else {
            while (p < line.size() && !is_sep(line[p])) tok += line[p++];
        }
        for (long k = 0; k < repeat && !vars.done(); ++k) {
            if (!null_value) {
                IoStatus st = store_free(tok, quoted, vars.arg(), vars.elem());
                if (st != IoStatus::ok) return st;
            }
            vars.advance();
        }
        // The separator after a value: blanks, then at most one comma.
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        after_value = true;
        if (p < line.size() && line[p] == ',') {
            ++p;
            after_value = false;
        }
    }
    return IoStatus::ok;
}

}  // namespace

IoStatus try_read_args(LineSource& src, const Layout& f, std::span<const InArg> args) {
    return run_read(src, f, args);
}

IoStatus try_read_free_args(LineSource& src, std::span<const InArg> args) { return run_read_free(src, args); }

IoStatus try_read_text_args(std::string_view rec, const Layout& f, std::span<const InArg> args) {
    TextSource src(rec);
    return run_read(src, f, args, true);
}

std::string format_args(const Layout& f, std::span<const OutArg> args) {
    std::string rec, all;
    bool ferr;
    if (!run_write(f, args, rec, append_sink, &all, ferr)) fatal("format error in layout \"" + f.source() + "\"", "internal text");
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
    InternalCtx ctx{&dst};
    if (!run_write(f, args, rec, internal_sink, &ctx, ferr)) {
        if (ferr) fatal("format error in layout \"" + f.source() + "\"", "internal text");
        return false;
    }
    return true;
}

// ---------------------------------------------------------- TextWriter ---

namespace {
// The files open for writing, flushed (and checked) by stop().
std::vector<TextWriter*>& open_writers() {
    static std::vector<TextWriter*>* v = new std::vector<TextWriter*>();
    return *v;
}
void forget_writer(TextWriter* w) {
    auto& v = open_writers();
    v.erase(std::remove(v.begin(), v.end(), w), v.end());
}
}  // namespace

bool flush_all_checked(std::string& failed, int& error) {
    for (TextWriter* w : open_writers()) {
        if (!w->try_flush()) {
            failed.assign(w->name());
            error = errno;
            return false;
        }
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        failed = "standard output";
        error = errno;
        return false;
    }
    return true;
}

TextWriter::TextWriter() = default;
// Closing here is not checked: every path that ends a run has flushed the
// writers already (stop, fatal), and a destructor must not end the run.
TextWriter::~TextWriter() { release(); }

bool TextWriter::create(std::string_view path) {
    close();
    name_.assign(path);
    open_why_.clear();
    failed_ = false;
    // A FIFO would block the open and a device takes writes without end:
    // only a regular file, or a new one, is written.
    struct stat st {};
    if (::stat(name_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        open_why_ = "not a regular file";
        return false;
    }
    f_ = std::fopen(name_.c_str(), "w");
    if (!f_) {
        open_why_ = std::strerror(errno);
        return false;
    }
    owned_ = true;
    own_buffer();
    open_writers().push_back(this);
    return true;
}

void TextWriter::own_buffer() {
    if (!buf_) buf_ = std::make_unique<char[]>(buffer_size);
    // Before any output on the stream, as setvbuf requires; on failure stdio
    // keeps its own buffer, which only costs speed.
    std::setvbuf(f_, buf_.get(), _IOFBF, buffer_size);
}

void TextWriter::create_or_fatal(std::string_view path) {
    if (!create(path)) fatal(open_why_.empty() ? std::string("open failure") : "open failure (" + open_why_ + ")", path);
}

void TextWriter::release() {
    if (f_ && owned_) {
        forget_writer(this);
        std::fclose(f_);
    }
    f_ = nullptr;
    owned_ = false;
}

void TextWriter::close() {
    if (!f_) return;
    if (!owned_) {
        f_ = nullptr;
        return;
    }
    std::FILE* f = f_;
    f_ = nullptr;
    owned_ = false;
    forget_writer(this);
    // The last buffered block is written here: its failure (disk full, file
    // size limit) is a write failure like any other.
    const bool had_error = std::ferror(f) != 0;
    errno = 0;
    const bool closed = std::fclose(f) == 0;
    const int error = errno;
    if (failed_) {
        failed_ = false;  // already reported
        return;
    }
    if (!closed || had_error) write_failed(error != 0 ? error : EIO);
}

void TextWriter::write_failed(int error) {
    failed_ = true;
    fatal(write_failure(error), name_);
}

void TextWriter::put(std::string_view rec) {
    if (!f_) fatal("write on a file that is not open", name_.empty() ? "(none)" : name_);
    if (std::fwrite(rec.data(), 1, rec.size(), f_) != rec.size() || std::fputc('\n', f_) == EOF)
        write_failed(errno);
}

void TextWriter::line(std::string_view text) { put(text); }

void TextWriter::put_block(std::string_view lines) {
    if (!f_) fatal("write on a file that is not open", name_.empty() ? "(none)" : name_);
    if (std::fwrite(lines.data(), 1, lines.size(), f_) != lines.size()) write_failed(errno);
}

namespace {

constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// a * 10^q through at most three exact powers of ten (|q| <= 66): within
// two units of the last place of a double of the exact product.
double scale10(double a, int q) {
    if (q >= 0) {
        for (; q > 22; q -= 22) a *= 1e22;
        return a * exact_pow10[q];
    }
    for (q = -q; q > 22; q -= 22) a /= 1e22;
    return a / exact_pow10[q];
}

// The five significant digits of a float value a > 0 rounded to nearest,
// as the integer N in [10000, 99999], and x with a ~ 0.N * 10^x. The scaled
// value is within 1e-10 of the exact one, so N is right unless the exact
// one lies within that distance of a half: those (and the exact ties) are
// left to the exact conversion (false).
bool five_digits_stepwise(double a, int& n, int& x) {
    // The decimal exponent from the binary one: log10(a) lies within
    // log10(2) above e2 log10(2), so the estimate is the exponent or one
    // below it, which the check that follows moves up.
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int e2 = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    int k = static_cast<int>(std::floor(e2 * 0.30102999566398120)) - 4;
    double s = scale10(a, -k);
    if (s < 10000.0) s = scale10(a, -(--k));
    else if (s >= 100000.0) s = scale10(a, -(++k));
    const double whole = std::floor(s);
    const double rest = s - whole;
    if (std::fabs(rest - 0.5) < 1e-9) return false;
    n = static_cast<int>(whole) + (rest > 0.5 ? 1 : 0);
    if (n == 100000) {
        n = 10000;
        ++k;
    }
    x = k + 5;
    return true;
}

// 10^q for q = -50 .. 55, each the double nearest to it.
constexpr int near_pow10_min = -50;
constexpr double near_pow10[] = {1e-50, 1e-49, 1e-48, 1e-47, 1e-46, 1e-45, 1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33, 1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39, 1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49, 1e50, 1e51, 1e52, 1e53, 1e54, 1e55};

// five_digits_stepwise in one product: the decade from the binary exponent
// and one comparison, the scaling by the nearest double to the power of ten
// (two roundings: within 3e-11 of the exact scaled value, far inside the
// margin kept around a half). A scaled value outside the five-digit decade
// (a comparison with a rounded power of ten can pick the decade next to the
// right one) is left to the stepwise form.
bool five_digits(double a, int& n, int& x) {
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int e2 = static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // -149 .. 127 for a float
    int k = ((e2 * 78913) >> 18) - 4;  // floor(e2 log10(2)) - 4
    k += a >= near_pow10[k + 5 - near_pow10_min] ? 1 : 0;
    const double s = a * near_pow10[-k - near_pow10_min];
    if (!(s >= 10000.0 && s < 100000.0)) return five_digits_stepwise(a, n, x);
    const int whole = static_cast<int>(s);
    const double rest = s - static_cast<double>(whole);
    if (std::fabs(rest - 0.5) < 1e-9) return false;
    n = whole + (rest > 0.5 ? 1 : 0);
    if (n == 100000) {
        n = 10000;
        ++k;
    }
    x = k + 5;
    return true;
}

}  // namespace

void edit_e14_5(float v, char* out) {
    const double a = static_cast<double>(v);
    if (!std::isfinite(a)) {
        // As edit_nonfinite: "NaN" unsigned, "Infinity" or "-Infinity".
        const std::string_view t = std::isnan(a) ? "NaN" : a < 0 ? "-Infinity" : "Infinity";
        std::memset(out, ' ', 14 - t.size());
        std::memcpy(out + 14 - t.size(), t.data(), t.size());
        return;
    }
    // [-]0.DDDDDE+XX right-justified: the five digits and the exponent of
    // the value rounded to five significant digits, the digits sig_digits
    // takes from std::to_chars (a float's exponent never needs three digits).
    // Two blanks, the sign or a third blank, then the 11 characters of the
    // number: the same columns for either sign. Written in place as two
    // overlapping 8-byte words built in registers, not built aside and
    // copied: a copy read back right after byte stores stalls.
    const bool neg = std::signbit(a);
    int x = 0;
    int digits = 0;  // 0 (for a zero) or 10000 .. 99999
    if (a != 0 && !five_digits(std::fabs(a), digits, x)) {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(a), std::chars_format::scientific, 4);
        // buf: D.DDDDe(+|-)XX
        digits = buf[0] - '0';
        for (int k = 2; k < 6; ++k) digits = digits * 10 + (buf[k] - '0');
        int ex = 0;
        for (const char* p = buf + 8; p < r.ptr; ++p) ex = ex * 10 + (*p - '0');
        x = (buf[7] == '-' ? -ex : ex) + 1;
    }
    const auto n = static_cast<unsigned>(digits);
    const unsigned r4 = n % 10000, hi2 = r4 / 100, lo2 = r4 % 100;
    const unsigned ax = static_cast<unsigned>(x < 0 ? -x : x);
    const std::uint64_t d0 = '0' + n / 10000, d1 = '0' + hi2 / 10, d2 = '0' + hi2 % 10, d3 = '0' + lo2 / 10,
                        d4 = '0' + lo2 % 10, x1 = '0' + ax / 10, x0 = '0' + ax % 10;
    const std::uint64_t sign = neg ? '-' : ' ', esign = x < 0 ? '-' : '+';
    if constexpr (std::endian::native == std::endian::little) {
        // Columns 1-8 and 7-14 (the two in common written twice alike).
        const std::uint64_t w1 = 0x2020u | sign << 16 | std::uint64_t{'0'} << 24 | std::uint64_t{'.'} << 32 |
                                 d0 << 40 | d1 << 48 | d2 << 56;
        const std::uint64_t w2 = d1 | d2 << 8 | d3 << 16 | d4 << 24 | std::uint64_t{'E'} << 32 | esign << 40 |
                                 x1 << 48 | x0 << 56;
        std::memcpy(out, &w1, sizeof w1);
        std::memcpy(out + 6, &w2, sizeof w2);
    } else {
        const char t[14] = {' ', ' ', static_cast<char>(sign), '0', '.', static_cast<char>(d0),
                            static_cast<char>(d1), static_cast<char>(d2), static_cast<char>(d3),
                            static_cast<char>(d4), 'E', static_cast<char>(esign), static_cast<char>(x1),
                            static_cast<char>(x0)};
        std::memcpy(out, t, sizeof t);
    }
}

void TextWriter::lines_3e14_5(std::span<const float> x, std::span<const float> y, std::span<const float> z) {
    constexpr size_t line_len = 3 * 14 + 1;
    constexpr size_t block_lines = 1024;
    char block[block_lines * line_len];
    const size_t n = std::min({x.size(), y.size(), z.size()});
    for (size_t i = 0; i < n;) {
        const size_t m = std::min(block_lines, n - i);
        char* p = block;
        for (size_t k = 0; k < m; ++k, ++i) {
            edit_e14_5(x[i], p);
            edit_e14_5(y[i], p + 14);
            edit_e14_5(z[i], p + 28);
            p[42] = '\n';
            p += line_len;
        }
        put_block(std::string_view(block, static_cast<size_t>(p - block)));
    }
}

namespace {
bool writer_sink(void* ctx, std::string_view rec) {
    static_cast<TextWriter*>(ctx)->line(rec);
    return true;
}
}  // namespace

void TextWriter::write_args(const Layout& f, std::span<const OutArg> args) {
    bool ferr;
    if (!run_write(f, args, rec_, writer_sink, this, ferr))
        fatal("format error in layout \"" + f.source() + "\"", name_);
}

void TextWriter::free_args(std::span<const OutArg> args) {
    run_free(args, rec_);
    put(rec_);
}

bool TextWriter::try_flush() {
    if (!f_) return true;
    errno = 0;
    if (std::fflush(f_) == 0 && !std::ferror(f_)) return true;
    failed_ = true;  // the caller reports it; a later close does not again
    return false;
}

void TextWriter::flush() {
    if (!try_flush()) write_failed(errno);
}

TextWriter& TextWriter::standard_output() {
    static TextWriter* w = [] {
        auto* t = new TextWriter();
        t->f_ = stdout;
        t->name_ = "standard output";
        if (!::isatty(::fileno(stdout))) t->own_buffer();
        return t;
    }();
    return *w;
}

TextWriter& TextWriter::standard_error() {
    static TextWriter* w = [] {
        auto* t = new TextWriter();
        t->f_ = stderr;
        t->name_ = "standard error";
        return t;
    }();
    return *w;
}

// ---------------------------------------------------------- TextReader ---

namespace {
constexpr size_t read_chunk = 1 << 20;
constexpr size_t max_kept_line = 1 << 24;  // longer lines are cut (memory bound)
}  // namespace

TextReader::TextReader() = default;
TextReader::~TextReader() { close(); }

bool TextReader::open(std::string_view path) {
    close();
    name_.assign(path);
    open_why_.clear();
    line_no_ = 0;
    stepped_back_ = false;
    // Only a regular file is read: a FIFO would block in the open, a device
    // such as /dev/zero would be read forever, a directory cannot be read.
    struct stat st {};
    if (::stat(name_.c_str(), &st) != 0) {
        open_why_ = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        open_why_ = "not a regular file";
        return false;
    }
    f_ = std::fopen(name_.c_str(), "r");
    if (!f_) {
        open_why_ = std::strerror(errno);
        return false;
    }
    // The file may have been replaced between the two looks.
    if (::fstat(::fileno(f_), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f_);
        f_ = nullptr;
        open_why_ = "not a regular file";
        return false;
    }
    owned_ = true;
    seekable_ = true;
    // A small file gets a buffer of its size: runs and tests open many of them.
    size_t first = read_chunk;
    if (st.st_size >= 0 && static_cast<unsigned long long>(st.st_size) < read_chunk)
        first = std::max<size_t>(4096, static_cast<size_t>(st.st_size) + 1);
    buf_.resize(first);
    pos_ = end_ = 0;
    buf_off_ = 0;
    eof_ = false;
    last_start_ = -1;
    return true;
}

void TextReader::open_or_fatal(std::string_view path) {
    if (!open(path)) fatal(open_why_.empty() ? std::string("open failure") : "open failure (" + open_why_ + ")", path);
}

void TextReader::close() {
    if (f_ && owned_) std::fclose(f_);
    f_ = nullptr;
    owned_ = false;
}

bool TextReader::is_open() const { return f_ != nullptr; }

template <class F>
void TextReader::grow(F&& f) {
    // A line longer than the memory left: one diagnostic naming where.
    try {
        f();
    } catch (const std::bad_alloc&) {
        fatal("out of memory for a line", name_ + ", line " + std::to_string(line_no_ + 1));
    } catch (const std::length_error&) {
        fatal("out of memory for a line", name_ + ", line " + std::to_string(line_no_ + 1));
    }
}

bool TextReader::fill() {
    if (eof_) return false;
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        buf_off_ += static_cast<long long>(pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (end_ == buf_.size()) grow([&] { buf_.resize(std::max<size_t>(4096, buf_.size() * 2)); });
    const size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, f_);
    if (got == 0) {
        // A failing device or file system must not pass for the end of the data.
        if (std::ferror(f_)) fatal("read failure", name_);
        eof_ = true;
        return false;
    }
    end_ += got;
    return true;
}

namespace {
std::string_view cut(std::string_view v, int max_line) {
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    if (max_line > 0 && v.size() > static_cast<size_t>(max_line)) v = v.substr(0, static_cast<size_t>(max_line));
    return v;
}
}  // namespace

bool TextReader::next_line(std::string_view& line) {
    if (!f_) return false;
    if (!seekable_) {
        // Standard input: one line at a time, so that a person can answer.
        if (has_pending_) {
            has_pending_ = false;
            line = cut(last_copy_, max_line_);
            ++line_no_;
            return true;
        }
        last_copy_.clear();
        int c;
        bool any = false;
        while ((c = std::getc(f_)) != EOF) {
            any = true;
            if (c == '\n') break;
            if (last_copy_.size() < max_kept_line) grow([&] { last_copy_.push_back(static_cast<char>(c)); });
        }
        if (!any) return false;
        line = cut(last_copy_, max_line_);
        ++line_no_;
        return true;
    }
    // Fast path: the whole line is in the buffer.
    if (pos_ < end_) {
        const char* b = buf_.data() + pos_;
        const void* nl = std::memchr(b, '\n', end_ - pos_);
        if (nl) {
            const size_t n = static_cast<const char*>(nl) - b;
            last_start_ = buf_off_ + static_cast<long long>(pos_);
            pos_ += n + 1;
            line = cut(std::string_view(b, n), max_line_);
            ++line_no_;
            return true;
        }
    }
    // Slow path: the line continues past the buffer, or the buffer is empty.
    const long long start = buf_off_ + static_cast<long long>(pos_);
    line_.clear();
    bool any = false;
    while (true) {
        if (pos_ >= end_ && !fill()) break;
        any = true;
        const char* b = buf_.data() + pos_;
        const void* nl = std::memchr(b, '\n', end_ - pos_);
        const size_t n = nl ? static_cast<size_t>(static_cast<const char*>(nl) - b) : end_ - pos_;
        const size_t keep = std::min(n, max_kept_line - std::min(max_kept_line, line_.size()));
        grow([&] { line_.append(b, keep); });
        pos_ += n;
        if (nl) {
            ++pos_;
            break;
        }
    }
    if (!any) return false;
    last_start_ = start;
    line = cut(line_, max_line_);
    ++line_no_;
    return true;
}

void TextReader::backspace() {
    if (!f_) return;
    if (!seekable_) {
        if (!has_pending_ && line_no_ > 0) --line_no_;
        has_pending_ = true;
        return;
    }
    if (last_start_ < 0) return;
    --line_no_;
    if (last_start_ >= buf_off_) {
        pos_ = static_cast<size_t>(last_start_ - buf_off_);
    } else {
        std::fseek(f_, static_cast<long>(last_start_), SEEK_SET);
        buf_off_ = last_start_;
        pos_ = end_ = 0;
        eof_ = false;
    }
    last_start_ = -1;
}

TextReader& TextReader::standard_input() {
    static TextReader* r = [] {
        auto* t = new TextReader();
        t->f_ = stdin;
        t->name_ = "standard input";
        t->seekable_ = false;
        return t;
    }();
    return *r;
}

}  // namespace textfields
