// The sequential file reader: lines through a buffer (files larger than
// memory are fine), one step back, and standard input line by line.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace textfields {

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
    // The system would open the path up to the NUL: another file.
    if (path.find('\0') != std::string_view::npos) {
        open_why_ = "the path holds a NUL byte";
        return false;
    }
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
        fatal_at("out of memory for a line", name_, line_no_ + 1);
    } catch (const std::length_error&) {
        fatal_at("out of memory for a line", name_, line_no_ + 1);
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

std::size_t TextReader::take_lines(std::size_t width, std::size_t n, std::string& out) {
    // Lines that would be cut are left to next_line; so is standard input.
    if (!f_ || !seekable_ || (max_line_ > 0 && width > static_cast<std::size_t>(max_line_))) return 0;
    const char* b = buf_.data() + pos_;
    std::size_t k = 0;
    for (std::size_t avail = end_ - pos_; k < n && avail > width; ++k, b += width + 1, avail -= width + 1)
        // (A line end "\r\n" leaves the line a character shorter.)
        if (b[width] != '\n' || (width > 0 && b[width - 1] == '\r') || std::memchr(b, '\n', width)) break;
    if (k == 0) return 0;
    const std::size_t at = out.size();
    grow([&] { out.resize(at + k * width); });
    const char* from = buf_.data() + pos_;
    for (std::size_t i = 0; i < k; ++i) std::memcpy(out.data() + at + i * width, from + i * (width + 1), width);
    last_start_ = buf_off_ + static_cast<long long>(pos_ + (k - 1) * (width + 1));
    pos_ += k * (width + 1);
    line_no_ += static_cast<long long>(k);
    return k;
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
