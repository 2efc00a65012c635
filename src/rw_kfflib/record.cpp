// Record format of the indexed data: parsed and resolved to fixed columns
// once, then applied to every record line without allocating.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "internal.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "textfields/process.hpp"

namespace rw_kfflib {

using textfields::FixedText;
using textfields::IoStatus;
using textfields::Layout;
using textfields::LayoutItem;

namespace {

// Declared length of the time stamp texts every caller reads into; an A
// field without width in the record format takes that many columns.
constexpr int stamp_len = 29;

// Upper bound on the columns a record format may address; far beyond any
// line, it only keeps the column arithmetic away from overflow.
constexpr long max_col = 1'000'000;

// Decimal values m x 10^e that one IEEE operation converts with correct
// rounding: m and 10^|e| both exact in the type (m < 2^24 and |e| <= 10 in
// single precision, m < 2^53 and |e| <= 22 in double precision).
template <class T>
struct Exact;
template <>
struct Exact<float> {
    static constexpr std::uint64_t max_m = 1ull << 24;
    static constexpr int max_e = 10;
    static constexpr float p[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
};
template <>
struct Exact<double> {
    static constexpr std::uint64_t max_m = 1ull << 53;
    static constexpr int max_e = 22;
    static constexpr double p[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
};

bool fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// Real input field in the usual number form: blanks ignored, optional sign,
// digits with or without a point, optional exponent (E/D letter with an
// optional sign, or a sign alone) and the implied point d digits from the
// right when the field has none. Returns false when the field holds anything
// else (or a value out of range), so that the general reader gives the
// verdict on it.
template <class T>
bool any_real(std::string_view line, const RecordField& f, T& v) {
    char buf[72];
    int nb = 0;
    bool neg = false, any = false, point = false, in_exp = false, exp_neg = false;
    bool exp_digits = false, sign_seen = false;  // of the exponent
    int ndig = 0, nfrac = 0, nsig = 0;
    std::uint64_t mant = 0;  // significant digits, exact while nsig <= 19
    long expv = 0;
    const long end = static_cast<long>(f.col) + f.w;
    const long stop = end < static_cast<long>(line.size()) ? end : static_cast<long>(line.size());
    for (long c = f.col; c < stop; ++c) {
        const char ch = line[static_cast<size_t>(c)];
        if (ch == ' ') continue;
        const bool first = !any;
        any = true;
        if (in_exp) {
            if (ch >= '0' && ch <= '9') {
                exp_digits = true;
                if (expv < 100000) expv = expv * 10 + (ch - '0');
            } else if ((ch == '+' || ch == '-') && !exp_digits && !sign_seen) {
                sign_seen = true;
                exp_neg = ch == '-';
            } else {
                return false;
            }
            continue;
        }
        if (ch >= '0' && ch <= '9') {
            if (nb >= 40) return false;
            buf[nb++] = ch;
            ++ndig;
            if (nsig > 0 || ch != '0') {
                if (nsig < 19) mant = mant * 10 + static_cast<std::uint64_t>(ch - '0');
                ++nsig;
            }
            if (point) ++nfrac;
        } else if (ch == '.' && !point) {
            point = true;
        } else if ((ch == '+' || ch == '-') && first) {
            neg = ch == '-';
        } else if (ch == 'E' || ch == 'e' || ch == 'D' || ch == 'd') {
            if (ndig == 0) return false;
            in_exp = true;
        } else if ((ch == '+' || ch == '-') && ndig > 0) {
            in_exp = true;
            sign_seen = true;
            exp_neg = ch == '-';
        } else {
            return false;
        }
    }
    if (!any) {
        v = T(0);
        return true;
    }
    if (ndig == 0 || (in_exp && !exp_digits)) return false;
    const long e10 = (exp_neg ? -expv : expv) - (point ? nfrac : f.d);
    if (nsig <= 19 && mant <= Exact<T>::max_m && e10 >= -Exact<T>::max_e && e10 <= Exact<T>::max_e) {
        const T m = static_cast<T>(mant);
        const T a = e10 < 0 ? m / Exact<T>::p[-e10] : m * Exact<T>::p[e10];
        v = neg ? -a : a;
        return true;
    }
    char num[96];
    int n = 0;
    if (neg) num[n++] = '-';
    std::memcpy(num + n, buf, static_cast<size_t>(nb));
    n += nb;
    num[n++] = 'e';
    const auto r = std::to_chars(num + n, num + sizeof num, e10);
    n = static_cast<int>(r.ptr - num);
    T out{};
    const auto res = std::from_chars(num, num + n, out);
    if (res.ec != std::errc() || res.ptr != num + n) return false;
    v = out;
    return true;
}

// The usual case first: one right-justified token without inner blanks
// whose value converts exactly; anything else goes through any_real.
template <class T>
bool fast_real(std::string_view line, const RecordField& f, T& v) {
    const long size = static_cast<long>(line.size());
    if (f.col >= size) {
        v = T(0);
        return true;
    }
    const char* p = line.data() + f.col;
    const char* const e = line.data() + (static_cast<long>(f.col) + f.w < size ? f.col + f.w : size);
    while (p < e && *p == ' ') ++p;
    if (p == e) {
        v = T(0);
        return true;
    }
    bool neg = false;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    std::uint64_t mant = 0;
    int nsig = 0, ndig = 0, nfrac = 0;
    bool point = false;
    for (; p < e; ++p) {
        const unsigned dgt = static_cast<unsigned>(*p - '0');
        if (dgt <= 9) {
            ++ndig;
            if (point) ++nfrac;
            if (nsig > 0 || dgt != 0) {
                mant = mant * 10 + dgt;
                ++nsig;
            }
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (ndig == 0 || nsig > 19) return any_real(line, f, v);
    long ex = 0;
    if (p < e && *p != ' ') {
        if (*p == 'E' || *p == 'e' || *p == 'D' || *p == 'd') ++p;
        bool eneg = false;
        if (p < e && (*p == '+' || *p == '-')) eneg = *p++ == '-';
        const char* d0 = p;
        while (p < e && static_cast<unsigned>(*p - '0') <= 9 && ex < 100000) ex = ex * 10 + (*p++ - '0');
        if (p == d0) return any_real(line, f, v);
        if (eneg) ex = -ex;
    }
    while (p < e && *p == ' ') ++p;
    if (p != e) return any_real(line, f, v);
    const long e10 = ex - (point ? nfrac : f.d);
    if (mant > Exact<T>::max_m || e10 < -Exact<T>::max_e || e10 > Exact<T>::max_e) return any_real(line, f, v);
    const T m = static_cast<T>(mant);
    const T a = e10 < 0 ? m / Exact<T>::p[-e10] : m * Exact<T>::p[e10];
    v = neg ? -a : a;
    return true;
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
        if (fast_real(line, rl.fields[1], vfe) && fast_real(line, rl.fields[2], vsph) &&
            fast_real(line, rl.fields[3], vx) && fast_real(line, rl.fields[4], vy) &&
            fast_real(line, rl.fields[5], vz)) {
            get_text(line, rl.fields[0], datim);
            fe = vfe;
            sph = vsph;
            x = vx;
            y = vy;
            z = vz;
            return IoStatus::ok;
        }
    }
    // Unusual number forms (and their errors) are left to the general reader.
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
    const auto& items = layout.items();
    struct Frame {
        size_t open;
        int left;
    };
    std::vector<Frame> groups;
    long pos = 0;
    int nf = 0;
    size_t i = 0;
    long steps = 0;
    std::array<RecordField, 6> got{};
    while (nf < 6) {
        if (++steps > 1'000'000) return fail(why, "it holds too many items");
        if (i >= items.size()) {
            return fail(why, "it gives " + std::to_string(nf) +
                                 " field(s) on one line, a record needs a text field and five real fields");
        }
        const LayoutItem& it = items[i];
        const int rep = it.repeat > 1 ? it.repeat : 1;
        switch (it.kind) {
            case LayoutItem::A:
            case LayoutItem::I:
            case LayoutItem::F:
            case LayoutItem::E:
            case LayoutItem::D:
            case LayoutItem::G:
            case LayoutItem::L:
                for (int r = 0; r < rep && nf < 6; ++r) {
                    RecordField f;
                    f.kind = it.kind;
                    f.col = static_cast<int>(pos);
                    if (nf == 0) {
                        if (it.kind != LayoutItem::A)
                            return fail(why, "its first field is not a text (A) field");
                        f.w = it.has_d ? it.w : 0;
                        if (it.has_d && it.w <= 0) return fail(why, "its text field has no width");
                        pos += f.w > 0 ? f.w : stamp_len;
                    } else {
                        if (it.kind != LayoutItem::F && it.kind != LayoutItem::E && it.kind != LayoutItem::D &&
                            it.kind != LayoutItem::G)
                            return fail(why, "field " + std::to_string(nf + 1) +
                                                 " is not a real field (F, E, D or G)");
                        if (it.w <= 0) return fail(why, "field " + std::to_string(nf + 1) + " has no width");
                        f.w = it.w;
                        f.d = it.d;
                        pos += f.w;
                    }
                    got[static_cast<size_t>(nf++)] = f;
                }
                break;
            case LayoutItem::X:
            case LayoutItem::TR:
                pos += static_cast<long>(it.w) * rep;
                break;
            case LayoutItem::TL:
                pos -= static_cast<long>(it.w) * rep;
                if (pos < 0) pos = 0;
                break;
            case LayoutItem::T:
                pos = it.w > 0 ? it.w - 1 : 0;
                break;
            case LayoutItem::Slash:
                return fail(why, "it starts a new line before the sixth field");
            case LayoutItem::Literal:
                return fail(why, "it holds a literal text, which cannot be read");
            case LayoutItem::GroupOpen:
                if (it.repeat <= 0) {
                    i = static_cast<size_t>(it.match);  // an empty repeat: skip the group
                    break;
                }
                groups.push_back({i, it.repeat});
                break;
            case LayoutItem::GroupClose:
                if (!groups.empty() && --groups.back().left > 0) {
                    i = groups.back().open;
                } else if (!groups.empty()) {
                    groups.pop_back();
                }
                break;
            case LayoutItem::Colon:
                break;
        }
        if (pos > max_col) return fail(why, "it addresses columns far beyond any line");
        ++i;
    }
    fields = got;
    return true;
}

const RecordLayout& record_layout(std::string_view dataformat, std::string_view file) {
    // One entry per distinct format text seen in this run (normally one).
    static std::vector<std::unique_ptr<RecordLayout>> cache;
    std::string_view src = dataformat;
    while (!src.empty() && src.back() == ' ') src.remove_suffix(1);
    for (const auto& e : cache)
        if (e->source == src) return *e;

    auto rl = std::make_unique<RecordLayout>();
    rl->source = std::string(src);
    std::string why;
    auto parsed = Layout::try_parse(src, &why);
    if (!parsed) textfields::fatal("record format \"" + rl->source + "\" cannot be parsed: " + why, file);
    rl->layout = std::move(*parsed);
    if (!check_record_layout(rl->layout, rl->fields, &why))
        textfields::fatal("record format \"" + rl->source + "\" cannot be used: " + why, file);
    cache.push_back(std::move(rl));
    return *cache.back();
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
        if (fast_real(line, rl.fields[1], vfe) && fast_real(line, rl.fields[2], vsph)) {
            get_text(line, rl.fields[0], datim);
            fe = vfe;
            sph = vsph;
            return IoStatus::ok;
        }
    }
    return textfields::try_read_text(line, rl.layout, datim, fe, sph);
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
    if (!next_record_line(unit, line)) textfields::fatal_io(IoStatus::end_of_file, unit.name());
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
}  // namespace rw_kfflib
