// Header and constant-data readers of the L1 file.
#include <algorithm>
#include <cstddef>

#include "internal.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "textfields/process.hpp"

namespace rw_kfflib {

using textfields::FixedText;
using textfields::Layout;
using textfields::out;

namespace {

// Writes v into the first n characters of t (the field the value belongs
// to); a longer text keeps the rest, a shorter one is cut, an empty one
// becomes a text of n characters.
void put_field(FixedText& t, std::string_view v, int n) {
    if (t.len() == 0) {
        t = FixedText(n, v);
        return;
    }
    const int m = std::min(n, t.len());
    for (int i = 0; i < m; ++i) t[i] = i < static_cast<int>(v.size()) ? v[static_cast<size_t>(i)] : ' ';
}

// Reads lines until one carries the marker in its first 37 columns and
// echoes it as a 64-column field.
void find_marker(textfields::TextReader& unit, std::string_view marker) {
    static const Layout a64 = Layout::parse("(A64)");
    for (;;) {
        const std::string_view line = detail::line_or_fatal(unit);
        if (detail::is_start_marker(line, marker)) {
            FixedText echo(64, line.substr(0, std::min<size_t>(line.size(), 37)));
            out().write(a64, echo);
            return;
        }
    }
}

enum class Kind { ignored, text32, text64, integer, real };

struct ParamLine {
    Kind kind;
    bool echo;
};

// The 38 positional lines after "START MANDATORY_PARAMETERS".
constexpr ParamLine param_lines[38] = {
    {Kind::ignored, false},  // +1
    {Kind::text32, true},    // +2  fileid
    {Kind::text32, true},    // +3  filclas
    {Kind::text32, true},    // +4  version
    {Kind::text32, false},   // +5  credate
    {Kind::ignored, false},  // +6
    {Kind::text32, true},    // +7  mission
    {Kind::text32, true},    // +8  satname
    {Kind::integer, true},   // +9  satnum
    {Kind::text32, true},    // +10 expename
    {Kind::text32, true},    // +11 expemode
    {Kind::text32, true},    // +12 ins_type
    {Kind::text32, true},    // +13 mea_type
    {Kind::ignored, false},  // +14
    {Kind::text32, true},    // +15 datalabel
    {Kind::text32, true},    // +16 dataform
    {Kind::integer, true},   // +17
    {Kind::text32, true},    // +18 datatype
    {Kind::text32, true},    // +19 datarepre
    {Kind::text32, true},    // +20 datacoord
    {Kind::text32, true},    // +21 dataunits
    {Kind::real, true},      // +22
    {Kind::ignored, false},  // +23
    {Kind::text32, true},    // +24 ind_label
    {Kind::text32, true},    // +25 ind_form
    {Kind::integer, true},   // +26
    {Kind::text32, true},    // +27 ind_type
    {Kind::text32, true},    // +28 ind_units
    {Kind::text32, true},    // +29 ind_prop
    {Kind::text32, true},    // +30 ind_ext
    {Kind::text32, true},    // +31 ind_ext_format
    {Kind::ignored, false},  // +32
    {Kind::text64, true},    // +33 dataformat
    {Kind::integer, true},   // +34
    {Kind::ignored, false},  // +35
    {Kind::ignored, false},  // +36
    {Kind::ignored, false},  // +37
    {Kind::text64, true},    // +38 subtitle
};

}  // namespace

void rkff_header(textfields::TextReader& unit, FixedText& fileid, FixedText& credate, FixedText& mission,
                 FixedText& satname, int& satnum, FixedText& expename, FixedText& expemode, FixedText& mea_type,
                 FixedText& datalabel, FixedText& dataunits, FixedText& datacoord, int& ipar17, int& ipar34,
                 FixedText& dataformat, FixedText& subtitle) {
    static const Layout f_t32 = Layout::parse("(A37,A32)");
    static const Layout f_t64 = Layout::parse("(A37,A64)");
    static const Layout f_int = Layout::parse("(A37,I7)");
    static const Layout f_real = Layout::parse("(A37,E14.7)");

    unit.set_max_line(detail::max_line);

    FixedText* texts32[] = {&fileid, &credate, &mission, &satname, &expename, &expemode,
                            &mea_type, &datalabel, &dataunits, &datacoord};
    for (FixedText* t : texts32) put_field(*t, "", 32);
    put_field(dataformat, "", 64);
    put_field(subtitle, "", 64);
    satnum = 0;
    ipar17 = 0;
    ipar34 = 0;

    find_marker(unit, "START MANDATORY_PARAMETERS");

    FixedText param(37);
    FixedText v32(32);
    FixedText v64(64);
    for (int k = 1; k <= 38; ++k) {
        const ParamLine& pl = param_lines[k - 1];
        switch (pl.kind) {
            case Kind::ignored:
                detail::line_or_fatal(unit);
                break;
            case Kind::text32: {
                detail::read_line(unit, f_t32, param, v32);
                if (pl.echo) out().write(f_t32, param, v32);
                FixedText* dst = nullptr;
                switch (k) {
                    case 2: dst = &fileid; break;
                    case 5: dst = &credate; break;
                    case 7: dst = &mission; break;
                    case 8: dst = &satname; break;
                    case 10: dst = &expename; break;
                    case 11: dst = &expemode; break;
                    case 13: dst = &mea_type; break;
                    case 15: dst = &datalabel; break;
                    case 20: dst = &datacoord; break;
                    case 21: dst = &dataunits; break;
                    default: break;  // read and echoed only
                }
                if (dst) put_field(*dst, v32.view(), 32);
                break;
            }
            case Kind::text64: {
                detail::read_line(unit, f_t64, param, v64);
                if (pl.echo) out().write(f_t64, param, v64);
                put_field(k == 33 ? dataformat : subtitle, v64.view(), 64);
                break;
            }
            case Kind::integer: {
                int v = 0;
                detail::read_line(unit, f_int, param, v);
                if (pl.echo) out().write(f_int, param, v);
                if (k == 9) satnum = v;
                if (k == 17) ipar17 = v;
                if (k == 34) ipar34 = v;
                break;
            }
            case Kind::real: {
                float v = 0.0f;
                detail::read_line(unit, f_real, param, v);
                if (pl.echo) out().write(f_real, param, v);
                break;
            }
        }
    }

    find_marker(unit, "START CONSTANT_DATA");
}

void read_kff_con_data(textfields::TextReader& unit, int& nbcon, std::span<FixedText> timecon,
                       std::span<double> spinper, std::span<float> spinra, std::span<float> spinde) {
    static const Layout f_count = Layout::parse("(A37,A14,I8)");
    static const Layout f_time = Layout::parse("(A37,A14,A29)");
    static const Layout f_per = Layout::parse("(A37,A14,E20.13)");
    static const Layout f_ang = Layout::parse("(A37,A14,E13.6)");
    constexpr int capacity = 100;

    unit.set_max_line(detail::max_line);
    FixedText param(37);
    FixedText unitvar(32);

    detail::line_or_fatal(unit);
    nbcon = 0;
    detail::read_line(unit, f_count, param, unitvar, nbcon);
    out().write(f_count, param, unitvar, nbcon);

    if (nbcon > capacity) {
        out().free("*** nb of constant data= ", nbcon);
        out().free("*** read_kff_con_data: too much data, >100");
        out().free("*** program aborted !");
        textfields::stop("*** read_kff_con_data: too much data, >100 !!!");
    }

    // Entries that the caller's arrays cannot hold are read (to keep the file
    // position) but not stored.
    FixedText stamp(29);
    double per = 0.0;
    float ra = 0.0f, de = 0.0f;
    for (int k = 0; k < nbcon; ++k) {
        const size_t i = static_cast<size_t>(k);
        detail::line_or_fatal(unit);
        detail::read_line(unit, f_time, param, unitvar, stamp);
        detail::read_line(unit, f_per, param, unitvar, per);
        detail::read_line(unit, f_ang, param, unitvar, ra);
        detail::read_line(unit, f_ang, param, unitvar, de);
        if (i < timecon.size()) timecon[i] = stamp;
        if (i < spinper.size()) spinper[i] = per;
        if (i < spinra.size()) spinra[i] = ra;
        if (i < spinde.size()) spinde[i] = de;
    }

    find_marker(unit, "START INDEXED_DATA");
    detail::line_or_fatal(unit);
}

}  // namespace rw_kfflib
