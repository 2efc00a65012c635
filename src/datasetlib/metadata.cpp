// The metadata file of the values only the user knows (PI_name, ...), and the
// time a dataset is dated by.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "datasetlib/dataset.hpp"
#include "datasetlib/layout.hpp"

namespace datasetlib {

namespace {

// A metadata file holds five short values: a larger file is not one (and a
// device or a runaway file would otherwise be read without end).
constexpr std::size_t max_metadata_bytes = 64 * 1024;

std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The length of the UTF-8 sequence at s[i] (0: not UTF-8), and its code point.
std::size_t utf8_at(const std::string& s, std::size_t i, char32_t& cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n;
    char32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;   // overlong, beyond, surrogate
    return n;
}

// Why a line (without its line end) cannot be taken: not UTF-8, or a control
// character (C0 but the tab, DEL, C1); "" when it can.
std::string line_fault(const std::string& line) {
    for (std::size_t i = 0; i < line.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8_at(line, i, cp);
        if (n == 0) return "a byte that is not UTF-8 (column " + std::to_string(i + 1) + ")";
        if ((cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp < 0xA0)) {
            char code[8];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
            return std::string("a control character ") + code + " (column " + std::to_string(i + 1) + ")";
        }
        i += n;
    }
    return {};
}

// The whole file, read from a regular file of at most max_metadata_bytes.
std::string whole_file(const std::string& path) {
    if (const std::size_t nul = path.find('\0'); nul != std::string::npos)
        throw MetadataError(path.substr(0, nul) + "\\0...: the path holds a NUL byte");
    // Opened without waiting (a FIFO would block the open), then looked at.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw MetadataError(path + ": cannot be read (" + std::strerror(errno) + ")");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw MetadataError(path + ": cannot be read (" + std::strerror(errno) + ")");
    if (!S_ISREG(st.st_mode)) throw MetadataError(path + ": not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > max_metadata_bytes)
        throw MetadataError(path + ": " + std::to_string(st.st_size) + " bytes, more than a metadata file holds (" +
                            std::to_string(max_metadata_bytes) + ")");
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw MetadataError(path + ": cannot be read (" + std::strerror(errno) + ")");
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > max_metadata_bytes)   // grew while read
            throw MetadataError(path + ": more than " + std::to_string(max_metadata_bytes) +
                                " bytes, more than a metadata file holds");
    }
    return text;
}

// A version text "1" to "99" (leading zeros allowed); 0 for anything else.
int version_of(const std::string& s) {
    if (s.empty() || s.size() > 3) return 0;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = 10 * v + (c - '0');
    }
    return v >= 1 && v <= 99 ? v : 0;
}

// Why a Logical_source of the user's cannot be taken ("" when it can): it names the product files and their
// directory in a products tree, so it holds what the one made from the header holds, parts of lower-case
// letters, digits and "-" joined by "_", at least three (source, data type, descriptor).
std::string logical_source_fault(const std::string& s) {
    std::size_t parts = 1;
    bool empty_part = s.empty() || s.front() == '_' || s.back() == '_';
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            ++parts;
            empty_part = empty_part || (i + 1 < s.size() && s[i + 1] == '_');
        } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
            return "a character other than lower-case letters, digits, \"-\" and \"_\"";
        }
    }
    if (empty_part || parts < 3) return "not parts joined by \"_\", at least three (source_datatype_descriptor)";
    return {};
}

}  // namespace

int data_version(const Metadata& meta, int option) {
    if (option != 0 && (option < 1 || option > 99))
        throw MetadataError("--data-version " + std::to_string(option) + " is no whole number from 1 to 99");
    int from_meta = 0;
    for (const auto& [key, value] : meta)
        if (key == layout::data_version_key) from_meta = version_of(value);
    if (option != 0 && from_meta != 0 && option != from_meta)
        throw MetadataError("--data-version " + std::to_string(option) + " and the metadata's Data_version " +
                            std::to_string(from_meta) + " differ");
    return option != 0 ? option : from_meta != 0 ? from_meta : 1;
}

Metadata read_metadata(const std::string& path) {
    const std::string text = whole_file(path);
    std::string keys;
    for (const layout::GlobalRow& r : layout::globals())
        if (r.user) keys += (keys.empty() ? "" : ", ") + std::string(r.name);
    keys += ", " + std::string(layout::data_version_key);
    keys += ", " + std::string(layout::logical_source_key);
    Metadata out;
    std::set<std::string> seen;
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        ++number;
        auto fail = [&](const std::string& what) {
            throw MetadataError(path + ":" + std::to_string(number) + ": " + what);
        };
        // Lines end in LF or CR LF; a CR alone would join two lines in some
        // readers and split them in others.
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('\r') != std::string::npos) fail("a CR that does not end the line (lines end in LF or CR LF)");
        if (const std::string why = line_fault(line); !why.empty()) fail(why);
        const std::string t = trimmed(line);
        if (t.empty() || t[0] == '#') continue;
        const std::size_t eq = t.find('=');
        if (eq == std::string::npos) fail("not a \"KEY = value\" line");
        const std::string key = trimmed(t.substr(0, eq)), value = trimmed(t.substr(eq + 1));
        bool known = key == layout::data_version_key || key == layout::logical_source_key;
        for (const layout::GlobalRow& r : layout::globals()) known = known || (r.user && r.name == key);
        if (!known) fail("unknown key \"" + key + "\" (the keys: " + keys + ")");
        if (value.empty()) fail(key + " has no value");
        if (value.find('\t') != std::string::npos) fail(key + ": a tab in the value");
        if (key == layout::data_version_key && version_of(value) == 0)
            fail(key + " \"" + value + "\" is no whole number from 1 to 99");
        if (key == layout::logical_source_key)
            if (const std::string why = logical_source_fault(value); !why.empty())
                fail(key + " \"" + value + "\": " + why);
        if (!seen.insert(key).second) fail(key + " given twice");
        out.emplace_back(key, value);
    }
    return out;
}

std::int64_t generation_time() {
    const char* e = std::getenv("SOURCE_DATE_EPOCH");
    // Unset or empty (as a shell's "SOURCE_DATE_EPOCH=" leaves it): now.
    if (e == nullptr || *e == '\0') return static_cast<std::int64_t>(std::time(nullptr));
    // Whole seconds from 1970 to the last second of 9999, the years a
    // generation date is written with.
    constexpr std::int64_t last = 253402300799;
    std::int64_t v = 0;
    bool ok = true;
    for (const char* p = e; *p; ++p) {
        if (*p < '0' || *p > '9' || v > last) {
            ok = false;
            break;
        }
        v = v * 10 + (*p - '0');
    }
    if (!ok || v > last)
        throw MetadataError(std::string("SOURCE_DATE_EPOCH=\"") + e +
                            "\": not a whole number of seconds since 1970 from 0 to 253402300799 (9999-12-31)");
    return v;
}

}  // namespace datasetlib
