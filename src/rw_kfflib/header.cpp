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

// One of the 38 positional lines after "START MANDATORY_PARAMETERS": how it is
// read, whether it is echoed, and the member that keeps its value (none for
// a line only read and echoed).
struct ParamLine {
    Kind kind;
    bool echo;
    FixedText KffHeader::*text = nullptr;
    int KffHeader::*integer = nullptr;
};

constexpr ParamLine param_lines[detail::mandatory_lines] = {
    {Kind::ignored, false},                       // +1
    {Kind::text32, true, &KffHeader::fileid},     // +2
    {Kind::text32, true},                         // +3  file class
    {Kind::text32, true},                         // +4  version
    {Kind::text32, false, &KffHeader::credate},   // +5
    {Kind::ignored, false},                       // +6
    {Kind::text32, true, &KffHeader::mission},    // +7
    {Kind::text32, true, &KffHeader::satname},    // +8
    {Kind::integer, true, nullptr, &KffHeader::satnum},  // +9
    {Kind::text32, true, &KffHeader::expename},   // +10
    {Kind::text32, true, &KffHeader::expemode},   // +11
    {Kind::text32, true},                         // +12 instrument type
    {Kind::text32, true, &KffHeader::mea_type},   // +13
    {Kind::ignored, false},                       // +14
    {Kind::text32, true, &KffHeader::datalabel},  // +15
    {Kind::text32, true},                         // +16 data form
    {Kind::integer, true, nullptr, &KffHeader::ipar17},  // +17
    {Kind::text32, true},                         // +18 data type
    {Kind::text32, true},                         // +19 data representation
    {Kind::text32, true, &KffHeader::datacoord},  // +20
    {Kind::text32, true, &KffHeader::dataunits},  // +21
    {Kind::real, true},                           // +22
    {Kind::ignored, false},                       // +23
    {Kind::text32, true},                         // +24 ind_label
    {Kind::text32, true},                         // +25 ind_form
    {Kind::integer, true},                        // +26
    {Kind::text32, true},                         // +27 ind_type
    {Kind::text32, true},                         // +28 ind_units
    {Kind::text32, true},                         // +29 ind_prop
    {Kind::text32, true},                         // +30 ind_ext
    {Kind::text32, true},                         // +31 ind_ext_format
    {Kind::ignored, false},                       // +32
    {Kind::text64, true, &KffHeader::dataformat}, // +33
    {Kind::integer, true, nullptr, &KffHeader::ipar34},  // +34
    {Kind::ignored, false},                       // +35
    {Kind::ignored, false},                       // +36
    {Kind::ignored, false},                       // +37
    {Kind::text64, true, &KffHeader::subtitle},   // +38
};
// The lines the scan takes its values from are those of this table.
static_assert(param_lines[detail::line_mission - 1].text == &KffHeader::mission);
static_assert(param_lines[detail::line_satnum - 1].integer == &KffHeader::satnum);
static_assert(param_lines[detail::line_expename - 1].text == &KffHeader::expename);
static_assert(param_lines[detail::line_dataformat - 1].text == &KffHeader::dataformat);

}  // namespace

void rkff_header(textfields::TextReader& unit, KffHeader& h) {
    static const Layout f_t32 = Layout::parse("(A37,A32)");
    static const Layout f_t64 = Layout::parse("(A37,A64)");
    static const Layout f_int = Layout::parse("(A37,I7)");
    static const Layout f_real = Layout::parse("(A37,E14.7)");

    unit.set_max_line(detail::max_line);
    h = KffHeader{};

    find_marker(unit, detail::mark_mandatory);

    FixedText param(37);
    FixedText v32(32);
    FixedText v64(64);
    for (const ParamLine& pl : param_lines) {
        switch (pl.kind) {
            case Kind::ignored:
                detail::line_or_fatal(unit);
                break;
            case Kind::text32:
            case Kind::text64: {
                const bool wide = pl.kind == Kind::text64;
                FixedText& v = wide ? v64 : v32;
                detail::read_line(unit, wide ? f_t64 : f_t32, param, v);
                if (pl.echo) out().write(wide ? f_t64 : f_t32, param, v);
                if (pl.text) h.*pl.text = v;
                break;
            }
            case Kind::integer: {
                int v = 0;
                detail::read_line(unit, f_int, param, v);
                if (pl.echo) out().write(f_int, param, v);
                if (pl.integer) h.*pl.integer = v;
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

    find_marker(unit, detail::mark_constant);
}

void rkff_header(textfields::TextReader& unit, FixedText& fileid, FixedText& credate, FixedText& mission,
                 FixedText& satname, int& satnum, FixedText& expename, FixedText& expemode, FixedText& mea_type,
                 FixedText& datalabel, FixedText& dataunits, FixedText& datacoord, int& ipar17, int& ipar34,
                 FixedText& dataformat, FixedText& subtitle) {
    struct Out {
        FixedText& dst;
        const FixedText& src;
    };
    KffHeader h;
    const Out texts[] = {{fileid, h.fileid},       {credate, h.credate},     {mission, h.mission},
                         {satname, h.satname},     {expename, h.expename},   {expemode, h.expemode},
                         {mea_type, h.mea_type},   {datalabel, h.datalabel}, {dataunits, h.dataunits},
                         {datacoord, h.datacoord}, {dataformat, h.dataformat}, {subtitle, h.subtitle}};
    for (const Out& t : texts) put_field(t.dst, "", t.src.len());
    satnum = 0;
    ipar17 = 0;
    ipar34 = 0;

    rkff_header(unit, h);

    for (const Out& t : texts) put_field(t.dst, t.src.view(), t.src.len());
    satnum = h.satnum;
    ipar17 = h.ipar17;
    ipar34 = h.ipar34;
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
        textfields::require_finite(per, "the spin period", unit);
        detail::read_line(unit, f_ang, param, unitvar, ra);
        textfields::require_finite(ra, "the spin axis right ascension", unit);
        detail::read_line(unit, f_ang, param, unitvar, de);
        textfields::require_finite(de, "the spin axis declination", unit);
        if (i < timecon.size()) timecon[i] = stamp;
        if (i < spinper.size()) spinper[i] = per;
        if (i < spinra.size()) spinra[i] = ra;
        if (i < spinde.size()) spinde[i] = de;
    }

    find_marker(unit, detail::mark_indexed);
    detail::line_or_fatal(unit);
}

}  // namespace rw_kfflib
