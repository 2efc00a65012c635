// The list-directed reader: values separated by blanks or commas, over as
// many lines as the variables need.
#include <algorithm>
#include <string>

#include "edit.hpp"
#include "textfields/io.hpp"

namespace textfields {

namespace {

bool is_sep(char c) { return c == ' ' || c == ',' || c == '/' || c == '\t'; }

// One list-directed value stored into one variable; a quoted value is a
// text and suits only a text variable.
IoStatus store(std::string_view tok, bool quoted, int& v) {
    std::int32_t x;
    if (quoted || !detail::scan_int(tok, x)) return IoStatus::conversion_error;
    v = x;
    return IoStatus::ok;
}
IoStatus store(std::string_view tok, bool quoted, float& v) {
    float x;
    if (quoted || !detail::scan_float(tok, -1, x)) return IoStatus::conversion_error;
    v = x;
    return IoStatus::ok;
}
IoStatus store(std::string_view tok, bool quoted, double& v) {
    double x;
    if (quoted || !detail::scan_double(tok, -1, x)) return IoStatus::conversion_error;
    v = x;
    return IoStatus::ok;
}
IoStatus store(std::string_view tok, bool quoted, bool& v) {
    bool x;
    if (quoted || !detail::scan_logical(tok, x)) return IoStatus::conversion_error;
    v = x;
    return IoStatus::ok;
}
IoStatus store(std::string_view tok, bool, FixedText& t) {
    t.assign(tok);
    return IoStatus::ok;
}

}  // namespace

IoStatus try_read_free_args(LineSource& src, std::span<const InArg> args) {
    ArgCursor<InArg> vars(args);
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
                const IoStatus st = vars.visit([&](auto& v) { return store(tok, quoted, v); });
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

}  // namespace textfields
