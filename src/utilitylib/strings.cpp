// String and file helpers for fixed-length, blank-padded texts.
#include "utilitylib/strings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace utilitylib {

using textfields::FixedText;
using textfields::out;

int strlen(std::string_view text, int& n) {
    std::size_t k = text.size();
    while (k > 0 && text[k - 1] == ' ') --k;
    n = static_cast<int>(k);
    return n;
}

int strlen(std::string_view text) {
    int n = 0;
    return strlen(text, n);
}

int strblh(std::string_view text, int& n) {
    std::size_t k = 0;
    while (k < text.size() && text[k] == ' ') ++k;
    n = static_cast<int>(k);
    return n;
}

int strblh(std::string_view text) {
    int n = 0;
    return strblh(text, n);
}

void strpos(std::string_view text, std::string_view pattern, int& pos) {
    pos = 0;
    if (pattern.size() > text.size()) return;
    const std::size_t last = text.size() - pattern.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (text.compare(i, pattern.size(), pattern) == 0) {
            pos = static_cast<int>(i) + 1;
            return;
        }
    }
}

int strpos(std::string_view text, std::string_view pattern) {
    int pos = 0;
    strpos(text, pattern, pos);
    return pos;
}

namespace {

// Moves columns nb+1..nu to 1..nc and blanks the rest.
void move_left(FixedText& text, int nb, int nu) {
    const int nc = nu - nb;
    char* p = text.data();
    std::copy(p + nb, p + nu, p);
    std::fill(p + nc, p + text.len(), ' ');
}

}  // namespace

void strtrim(FixedText& text) {
    const int nb = strblh(text.view());
    const int nu = strlen(text.view());
    const int nc = nu - nb;
    if (nc < 1) {
        out().free("    arret brutal");
        out().free("***/ NC=", nc, " NB,NU=", nb, nu);
        textfields::stop("STRTRIM        *** ABORTED ! NC < 0                     ***");
    }
    move_left(text, nb, nu);
}

void strjust(FixedText& text, int mode, int& nc) {
    const int len = text.len();
    const int nb = strblh(text.view());
    const int nu = strlen(text.view());
    if (nu == 0) {
        // An all-blank text has nothing to move: it stays blank and counts
        // no characters.
        nc = 0;
        return;
    }
    nc = nu - nb;
    char* p = text.data();
    if (mode < 0) {
        move_left(text, nb, nu);
    } else if (mode > 0) {
        std::copy_backward(p + nb, p + nu, p + len);
        std::fill(p, p + (len - nc), ' ');
    } else {
        int i = len / 2 - nc / 2;
        if (i < 1) i = 1;
        // i + nc - 1 never passes the end: nc <= len and i <= len/2 - nc/2.
        const int start = i - 1;
        if (start <= nb) {
            std::copy(p + nb, p + nu, p + start);
        } else {
            std::copy_backward(p + nb, p + nu, p + start + nc);
        }
        std::fill(p, p + start, ' ');
        std::fill(p + start + nc, p + len, ' ');
    }
}

void strmid(std::string_view word, int ipos, int long_, FixedText& str) {
    str.blank();
    if (str.len() < long_) {
        out().free("*** strmid: size of string lt long asked");
        out().free("            str set to blank");
        return;
    }
    // A start before column 1 lies outside the word as much as an end past
    // its last column does: both are refused the same way.
    if (ipos + long_ > static_cast<int>(word.size()) || ipos < 1) {
        out().free("*** strmid: size of word LT ipos+long");
        out().free("            str set to blank");
        return;
    }
    const int count = std::min(long_ + 1, str.len());
    for (int k = 0; k < count; ++k) str[k] = word[static_cast<std::size_t>(ipos - 1 + k)];
}

void upper_case(FixedText& text, int n) {
    const int m = std::min(n, text.len());
    for (int k = 0; k < m; ++k) {
        const char c = text[k];
        if (c >= 'a' && c <= 'z') text[k] = static_cast<char>(c - 'a' + 'A');
    }
}

void lower_case(FixedText& text, int n) {
    const int m = std::min(n, text.len());
    for (int k = 0; k < m; ++k) {
        const char c = text[k];
        if (c >= 'A' && c <= 'Z') text[k] = static_cast<char>(c - 'A' + 'a');
    }
}

void basename(std::string_view path, FixedText& dir, int& ndir, FixedText& file, int& nfile) {
    constexpr int work_len = 255;
    const int np = strlen(path);
    std::string work(work_len, ' ');
    work.replace(0, std::min<std::size_t>(path.size(), work_len), path.substr(0, work_len));
    // Each pass drops everything up to the first "/", so the work text ends
    // up holding what follows the last "/" of the path.
    const int lim = std::min(np, work_len);
    for (int pass = 0; pass < np; ++pass) {
        const std::size_t j = work.find('/');
        if (j == std::string::npos) break;
        const std::size_t from = j + 1;  // 0-based start of columns j+1 .. np
        std::string next(work_len, ' ');
        if (static_cast<int>(from) < lim) next.replace(0, lim - from, work, from, lim - from);
        work.swap(next);
    }
    file = work;
    nfile = strlen(file.view());
    const int nd = np - nfile - 1;
    dir = nd > 0 ? path.substr(0, static_cast<std::size_t>(nd)) : std::string_view();
    ndir = strlen(dir.view());
    if (ndir + 1 + nfile != np) out().free("!!!, np,nd,nf=", np, ndir, nfile);
}

void veriexi(std::string_view file, std::string_view message, int& ierr) {
    const std::string name(file.substr(0, static_cast<std::size_t>(strlen(file))));
    struct stat st {};
    if (!name.empty() && ::stat(name.c_str(), &st) == 0) {
        ierr = 0;
        return;
    }
    ierr = 1;
    out().free(" ");
    out().free("veriexi: fichier \"" + name + "\" inexistant");
    out().free(message);
}

void ringbel() {
    out().free(std::string_view("\a", 1));
}

}  // namespace utilitylib
