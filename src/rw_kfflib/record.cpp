// Record format of the indexed data: parsed and resolved to fixed columns
// once, then applied to every record line without allocating.
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "textfields/process.hpp"
#include "textfields/realfield.hpp"

namespace rw_kfflib {

using textfields::FixedText;
using textfields::IoStatus;
using textfields::Layout;
using textfields::LayoutItem;

namespace {

// Declared length of the time stamp texts every caller reads into; an A
// field without width in the record format takes that many columns.
constexpr int stamp_len = detail::stamp_len;

bool fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// A real field by its columns: the input rules ignore blanks, so columns
// past the end of the line (blanks to the general reader) are left out.
template <class T>
bool real_at(std::string_view line, const RecordField& f, T& v) {
    const size_t col = static_cast<size_t>(f.col);
    const std::string_view field = col < line.size() ? line.substr(col, static_cast<size_t>(f.w)) : std::string_view();
    return textfields::read_real_field(field, f.d, v);
}

// Copies an A field into the receiving text by the A input rules: without
// width, or as wide as the text, the text's length of columns; wider, the
// rightmost columns; narrower, the columns then blanks.
void get_text(std::string_view line, const RecordField& f, FixedText& t) {
    const int len = t.len();
    char* out = t.data();
    long from = f.col;
    int take = len;
    if (f.w > len) {
        from = static_cast<long>(f.col) + (f.w - len);
    } else if (f.w > 0 && f.w < len) {
        take = f.w;
    }
    const long size = static_cast<long>(line.size());
    int k = 0;
    if (from < size) {
        const long avail = size - from;
        const int n = avail < take ? static_cast<int>(avail) : take;
        std::memcpy(out, line.data() + from, static_cast<size_t>(n));
        k = n;
    }
    if (k < len) std::memset(out + k, ' ', static_cast<size_t>(len - k));
}

// The fixed columns hold when the time stamp text has the length the
// columns were resolved for (or the A field has an explicit width).
inline bool columns_hold(const RecordLayout& rl, const FixedText& datim) {
    return rl.fields[0].w > 0 || datim.len() == stamp_len;
}

template <class S>
IoStatus decode6(const RecordLayout& rl, std::string_view line, FixedText& datim, float& fe, S& sph, float& x,
                 float& y, float& z) {
    if (columns_hold(rl, datim)) {
        float vfe, vx, vy, vz;
        S vsph;
        if (real_at(line, rl.fields[1], vfe) && real_at(line, rl.fields[2], vsph) &&
            real_at(line, rl.fields[3], vx) && real_at(line, rl.fields[4], vy) &&
            real_at(line, rl.fields[5], vz)) {
            get_text(line, rl.fields[0], datim);
            fe = vfe;
            sph = vsph;
            x = vx;
            y = vy;
            z = vz;
            return IoStatus::ok;
        }
    }
    // Other text lengths, and fields that are not numbers (the status of the
    // error), are left to the general reader.
    return textfields::try_read_text(line, rl.layout, datim, fe, sph, x, y, z);
}

}  // namespace

// A record format may use every item the layout parser accepts, as long as
// the first six data items sit on the first line: the text field (A or Aw),
// then five real fields (F, E, D, G), with X, T, TL, TR, repeat counts and
// groups between them. Literals and "/" before the sixth field, and I or L
// items among the six, are refused (a literal cannot be read, and an integer
// or logical item does not suit a real value); items after the sixth field
// are never looked at.
bool check_record_layout(const Layout& layout, std::array<RecordField, 6>& fields, std::string* why) {
    using Step = textfields::RecordWalker::Step;
    using Fault = textfields::RecordWalker::Fault;
    // The columns of the fields are those the general reader reads them at:
    // its walker of the control items places them.
    textfields::RecordWalker walk(layout);
    int nf = 0;
    std::array<RecordField, 6> got{};
    const auto too_few = [&] {
        return fail(why, "it gives " + std::to_string(nf) +
                             " field(s) on one line, a record needs a text field and five real fields");
    };
    while (nf < 6) {
        switch (walk.next(true)) {
        case Step::data: {
            const LayoutItem* it = &walk.item();
            RecordField f;
            f.kind = it->kind;
            f.col = walk.column();
            if (nf == 0) {
                if (it->kind != LayoutItem::A) return fail(why, "its first field is not a text (A) field");
                f.w = it->has_d ? it->w : 0;
                if (it->has_d && it->w <= 0) return fail(why, "its text field has no width");
                walk.advance(f.w > 0 ? f.w : stamp_len);
            } else {
                if (it->kind != LayoutItem::F && it->kind != LayoutItem::E && it->kind != LayoutItem::D &&
                    it->kind != LayoutItem::G)
                    return fail(why, "field " + std::to_string(nf + 1) + " is not a real field (F, E, D or G)");
                if (it->w <= 0) return fail(why, "field " + std::to_string(nf + 1) + " has no width");
                f.w = it->w;
                f.d = it->d;
                walk.advance(f.w);
            }
            walk.took_value();
            got[static_cast<size_t>(nf++)] = f;
            break;
        }
        case Step::new_record: return fail(why, "it starts a new line before the sixth field");
        case Step::literal: return fail(why, "it holds a literal text, which cannot be read");
        case Step::reversion:
        case Step::done: return too_few();
        case Step::error:
            if (walk.fault() == Fault::column) return fail(why, "it addresses columns far beyond any line");
            if (walk.fault() == Fault::empty_pass) return too_few();
            return fail(why, "it holds too many items");
        }
    }
    // The general reader refuses a field that ends past its furthest column.
    if (walk.column() > textfields::RecordWalker::max_column)
        return fail(why, "it addresses columns far beyond any line");
    fields = got;
    return true;
}

namespace {
// The cache's lock is held across every fork() of the process (taken before,
// released in the parent and the child): a child forked while another thread
// looked a format up would otherwise find it locked for ever.
std::mutex& layouts_lock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
void lock_layouts() { layouts_lock().lock(); }
void unlock_layouts() { layouts_lock().unlock(); }
const int layouts_fork_handlers = ::pthread_atfork(lock_layouts, unlock_layouts, unlock_layouts);
}  // namespace

const RecordLayout& record_layout(std::string_view dataformat, std::string_view file) {
    // One entry per distinct format text seen by the process (normally one);
    // an entry never changes once made, and runs on other threads may look
    // at the same time. A refusal ends the run once the lock is released
    // (its flush takes the writers' lock: no lock is held inside another).
    static std::vector<std::unique_ptr<RecordLayout>> cache;
    (void)layouts_fork_handlers;
    std::string_view src = dataformat;
    while (!src.empty() && src.back() == ' ') src.remove_suffix(1);
    std::string refused;
    {
        std::lock_guard<std::mutex> g(layouts_lock());
        for (const auto& e : cache)
            if (e->source == src) return *e;

        auto rl = std::make_unique<RecordLayout>();
        rl->source = std::string(src);
        std::string why;
        auto parsed = Layout::try_parse(src, &why);
        if (!parsed) {
            refused = "record format \"" + rl->source + "\" cannot be parsed: " + why;
        } else {
            rl->layout = std::move(*parsed);
            if (check_record_layout(rl->layout, rl->fields, &why)) {
                cache.push_back(std::move(rl));
                return *cache.back();
            }
            refused = "record format \"" + rl->source + "\" cannot be used: " + why;
        }
    }
    textfields::fatal(refused, file);
}

bool is_end_marker(std::string_view line, bool kestal_col23_blank) {
    if (line.size() < 8 || line[0] != 'E') return false;
    if (line.substr(0, 8) == "END DATA") return true;
    if (line.size() >= 16 && line.substr(0, 16) == "END INDEXED_DATA") return true;
    if (line.size() >= 22 && line.substr(0, 22) == "END KESTAL_FORMAT_FILE")
        return !kestal_col23_blank || line.size() < 23 || line[22] == ' ';
    return false;
}

IoStatus decode_record(const RecordLayout& rl, std::string_view line, FixedText& datim, float& fe, double& sph,
                       float& x, float& y, float& z) {
    return decode6(rl, line, datim, fe, sph, x, y, z);
}

IoStatus decode_record(const RecordLayout& rl, std::string_view line, FixedText& datim, float& fe, float& sph,
                       float& x, float& y, float& z) {
    return decode6(rl, line, datim, fe, sph, x, y, z);
}

IoStatus decode_record(const RecordLayout& rl, std::string_view line, FixedText& datim, float& fe, float& sph) {
    if (columns_hold(rl, datim)) {
        float vfe, vsph;
        if (real_at(line, rl.fields[1], vfe) && real_at(line, rl.fields[2], vsph)) {
            get_text(line, rl.fields[0], datim);
            fe = vfe;
            sph = vsph;
            return IoStatus::ok;
        }
    }
    return textfields::try_read_text(line, rl.layout, datim, fe, sph);
}

std::string_view record_stamp(const RecordLayout& rl, std::string_view line, FixedText& buf) {
    const RecordField& f = rl.fields[0];
    const auto len = static_cast<size_t>(buf.len());
    if ((f.w == 0 || static_cast<size_t>(f.w) == len) && static_cast<size_t>(f.col) + len <= line.size())
        return line.substr(static_cast<size_t>(f.col), len);
    get_text(line, f, buf);
    return buf.view();
}

bool next_record_line(textfields::TextReader& unit, std::string_view& line) {
    if (!unit.next_line(line)) return false;
    if (line.size() > static_cast<size_t>(detail::max_line)) line = line.substr(0, detail::max_line);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

namespace detail {

std::string_view line_or_fatal(textfields::TextReader& unit) {
    std::string_view line;
    if (!next_record_line(unit, line)) textfields::fatal_io(IoStatus::end_of_file, unit);
    return line;
}

bool is_start_marker(std::string_view line, std::string_view marker) {
    for (size_t i = 0; i < 37; ++i) {
        const char a = i < line.size() ? line[i] : ' ';
        const char b = i < marker.size() ? marker[i] : ' ';
        if (a != b) return false;
    }
    return true;
}

}  // namespace detail

void require_finite_record(const textfields::LineSource& unit, float fe, double sph, const float* xyz,
                           int ncomp) {
    static constexpr const char* names[3] = {"the X component of a record", "the Y component of a record",
                                             "the Z component of a record"};
    // The usual case, all finite, without the per-value calls.
    bool all = std::isfinite(fe) && std::isfinite(sph);
    for (int k = 0; k < ncomp && k < 3; ++k) all = all && std::isfinite(xyz[k]);
    if (all) return;
    textfields::require_finite(fe, "the sampling frequency of a record", unit);
    textfields::require_finite(sph, "the spin phase of a record", unit);
    for (int k = 0; k < ncomp && k < 3; ++k) textfields::require_finite(xyz[k], names[k], unit);
}

}  // namespace rw_kfflib
