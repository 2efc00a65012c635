// The conditions of a read and their fatal diagnostics.
#include <cmath>
#include <cstring>
#include <string>

#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace textfields {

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
    fatal_at(status_text(st), src.name(), src.line_number(), st == IoStatus::end_of_file);
}

void require_finite(double v, std::string_view what, const LineSource& src) {
    if (std::isfinite(v)) [[likely]]
        return;
    std::string c = "non-finite value ";
    // A number too large for its field reads as an infinity: say so.
    c += std::isnan(v) ? "NaN" : (v > 0 ? "Inf (infinite or too large)" : "-Inf (infinite or too large)");
    c += " for ";
    c += what;
    fatal_at(c, src.name(), src.line_number());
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

}  // namespace textfields
