// Calibration setup (initcal) and the calibration file reader (r_califile).
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "gainantlib/gainantlib.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"
#include "utilitylib/dates.hpp"
#include "utilitylib/strings.hpp"

namespace gainantlib {

using textfields::FixedText;
using textfields::IoStatus;
using textfields::out;

FixedText pathcal_char(255);
int pathcal_num = 0;

namespace detail {
Calibration* current_calibration();
}  // namespace detail

namespace {

constexpr std::string_view separator = "------------------------------------------------------------------------";
constexpr std::string_view section_tag = "# This is ";
constexpr int linelen = 72;  // only the first 72 columns of a line are read

std::string_view trim_right(std::string_view v) {
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
}

bool is_blank(std::string_view v) { return v.find_first_not_of(' ') == std::string_view::npos; }

// Parsed row layouts, keyed on the layout text the row builds. The rows of a
// table normally share a handful of layouts, so each is parsed once.
struct RowLayouts {
    std::map<std::string, std::optional<textfields::Layout>, std::less<>> cache;
    std::string last_key;
    const std::optional<textfields::Layout>* last = nullptr;

    const std::optional<textfields::Layout>& get(std::string_view key) {
        if (last != nullptr && key == last_key) return *last;
        auto it = cache.find(key);
        if (it == cache.end()) it = cache.emplace(std::string(key), textfields::Layout::try_parse(key)).first;
        last_key.assign(key);
        last = &it->second;
        return *last;
    }
};

RowLayouts& row_layouts() {
    // One per thread: runs side by side read their files each on its own.
    thread_local RowLayouts r;
    return r;
}

// Reads the next line into the 72-column buffer; false at the end of the file
// (the buffer then keeps the last line read).
bool next_line(textfields::TextReader& r, FixedText& ligne) {
    std::string_view line;
    if (!r.next_line(line)) return false;
    ligne = line;
    return true;
}

[[noreturn]] void abnormal_end(const FixedText& ligne) {
    out().free("*** r_califile: abnormal end of file");
    out().free("***/ LAST LINE SHOULD BE: 'END'");
    out().free("***/ BUT LAST LINE IS: ", ligne);
    textfields::stop("R_CALIFILE     *** ABORTED ! ABNORMAL END OF FILE       ***");
}

}  // namespace

void initcal(int num, std::string_view dir) {
    // The significant text is what counts: a longer field holding a short
    // directory padded with blanks is accepted.
    if (trim_right(dir).size() > 255) {
        out().free("***initcal: path too long (max 255)");
        textfields::stop("INITCAL        *** ABORTED ! PATH TOO LONG (MAX 255)   ***");
    }
    Calibration* c = detail::current_calibration();
    FixedText& path = c ? c->pathcal_char : pathcal_char;
    (c ? c->pathcal_num : pathcal_num) = num;
    path = dir;
    out().free(separator);
    out().free("initcal:");
    out().free(path.trimmed());
}

void r_califile(std::string_view path, std::span<int> ncal, std::span<float> freq, std::span<float> preal,
                std::span<float> pimag) {
    if (ncal.size() < static_cast<size_t>(maxaxis) || freq.size() < static_cast<size_t>(table_size) ||
        preal.size() < static_cast<size_t>(table_size) || pimag.size() < static_cast<size_t>(table_size))
        textfields::fatal("calibration tables smaller than 3 x 1000 rows", "r_califile");

    std::fill(freq.begin(), freq.begin() + table_size, 0.0f);
    std::fill(preal.begin(), preal.begin() + table_size, 0.0f);
    std::fill(pimag.begin(), pimag.begin() + table_size, 0.0f);
    // Every count is reset, not only those of the sections met: a file with
    // fewer sections than the previous one must not leave stale counts over
    // the cleared tables.
    std::fill(ncal.begin(), ncal.begin() + maxaxis, 0);

    const std::string_view name = trim_right(path);
    out().free(separator);
    out().free("gainant:");
    out().free("file to open :");
    out().free(name);

    int ierr = 0;
    utilitylib::veriexi(name, "gainantlib: fin prematuree", ierr);
    if (ierr != 0) {
        out().free("*** gainantlib/r_califile: No calibration file");
        out().line(name);
        out().free("*** job aborted !");
        out().free("***/ THE FOLLOWING PATH MAY BE WRONG:");
        out().line(name);
        textfields::stop("R_CALIFILE     *** ABORTED ! BAD PATH FOR CALIFILE      ***");
    }

    textfields::TextReader r;
    r.set_max_line(linelen);
    r.open_or_fatal(name);

    FixedText ligne(linelen);
    out().free("reading calibration file...");
    if (!next_line(r, ligne)) textfields::fatal_io(IoStatus::end_of_file, r);
    out().free();
    out().free(ligne);

    for (int i = 0; i < 19; ++i)
        if (!next_line(r, ligne)) textfields::fatal_io(IoStatus::end_of_file, r);
    if (ligne.view().substr(0, 10) != section_tag) {
        out().free("*** r_califile: bad file structure");
        out().free("***/ THE LINE", ligne);
        out().free("***/ SHOULD BE: '# This is the...'");
        r.close();
        textfields::stop("R_CALIFILE     *** ABORTED ! BAD FILE STRUCTURE         ***");
    }

    FixedText fmt(255);
    RowLayouts& layouts = row_layouts();
    int k = 1;  // section being read; ligne holds its section line
    for (;;) {
        out().free(ligne);
        for (int i = 0; i < 2; ++i) {
            if (!next_line(r, ligne)) abnormal_end(ligne);
            out().free(ligne);
        }
        int& n = ncal[static_cast<size_t>(k - 1)];
        n = 0;
        float* fk = freq.data() + (k - 1) * maxrow;
        float* rk = preal.data() + (k - 1) * maxrow;
        float* ik = pimag.data() + (k - 1) * maxrow;

        bool next_section = false;
        for (;;) {
            if (!next_line(r, ligne)) abnormal_end(ligne);
            const std::string_view v = ligne.view();
            if (v.substr(0, 3) == "END") break;
            if (v.substr(0, 10) == section_tag) {
                next_section = true;
                break;
            }
            // A blank line carries no row: it is passed over rather than
            // taken as a row of zeros in the middle of the table.
            if (is_blank(v)) continue;
            // A row beyond the 1000 a section holds refuses the file, rather
            // than dropping rows or writing past the table.
            if (n == maxrow) {
                out().free("*** r_califile: more than 1000 rows in section", k);
                textfields::stop("R_CALIFILE     *** ABORTED ! TOO MANY ROWS (MAX 1000)   ***");
            }
            ++n;
            utilitylib::coforstr(v, fmt);
            const std::optional<textfields::Layout>& lay = layouts.get(fmt.trimmed());
            float fr = 0.0f, re = 0.0f, im = 0.0f;
            IoStatus st = IoStatus::format_error;
            if (lay) st = textfields::try_read_text(v, *lay, fr, re, im);
            // Running out of fields before the third number (end of the
            // record) keeps the row with zeros for the values not read.
            if (st == IoStatus::conversion_error || st == IoStatus::format_error) {
                // The stop text is fixed: the console says where.
                out().free("*** r_califile: unreadable row at " + textfields::where(r) + ":");
                out().line(v);
                textfields::stop("R_CALIFILE   *** ABORTED ! Input data have a bad format ***");
            }
            // A gain beyond single precision reads as an infinity; a NaN or an
            // infinity would turn every calibrated value into NaN.
            textfields::require_finite(fr, "the frequency of a calibration row", r);
            textfields::require_finite(re, "the real gain of a calibration row", r);
            textfields::require_finite(im, "the imaginary gain of a calibration row", r);
            // Gains are asked at frequencies of 0 and above only.
            if (fr < 0.0f) {
                char v[32];
                std::snprintf(v, sizeof v, "%g", static_cast<double>(fr));
                textfields::fatal_at(std::string("negative frequency ") + v + " in a calibration row",
                                  r.name(), r.line_number());
            }
            fk[n - 1] = fr;
            rk[n - 1] = re;
            ik[n - 1] = im;
        }
        if (!next_section) break;
        // Only three axes exist: a fourth section refuses the file.
        if (k == maxaxis) {
            out().free("*** r_califile: more than 3 sections in the file");
            out().free("***/ THE LINE", ligne);
            r.close();
            textfields::stop("R_CALIFILE     *** ABORTED ! TOO MANY SECTIONS (MAX 3)  ***");
        }
        ++k;
    }

    out().free(ligne);
    out().free();
    out().free("calibration file is read.");
    out().free("Numbert of data points: Nx,Ny,Nz=", std::span<const int>(ncal.data(), static_cast<size_t>(k)));
    r.close();
}

}  // namespace gainantlib
