// Formatted and list-directed reading and writing of text lines.
//
//   static const Layout f = Layout::parse("(A37,I7)");   // parse once
//   out().write(f, param, value);                          // one line on stdout
//   out().free("fc < 0.001, mis a ", fc);                  // list-directed line
//   IoStatus st = try_read(reader, f, param, value);       // caller handles end/errors
//   read(reader, f, param, value);                         // any failure is fatal
//
// Values and targets are int, float, double, bool, texts (FixedText, string
// views, literals) and spans of them; a span supplies or receives one value
// per element, in order (args.hpp).
//
// The implementation, by job: write.cpp (layouts applied to values,
// list-directed output), read.cpp (layouts applied to lines), read_free.cpp
// (list-directed input), e14_5.cpp (the E14.5 editor of the data lines),
// text_writer.cpp and text_reader.cpp (the files), status.cpp (conditions
// and their diagnostics); the control items of a layout are walked by
// RecordWalker (layout.hpp) for the writer and the reader alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "textfields/args.hpp"
#include "textfields/fixedtext.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"

namespace textfields {

enum class IoStatus { ok, end_of_file, conversion_error, format_error };

// Placeholder that keeps the argument arrays of the templates below non-empty.
int& dummy_int();

// Short text for a condition ("end of file", "input conversion error", ...).
std::string_view status_text(IoStatus st);

// --------------------------------------------------------------- sources ---

// Where a read takes its lines from.
class LineSource {
public:
    virtual ~LineSource() = default;
    // Next line without its line end; false at end of input. The view stays
    // valid until the next call.
    virtual bool next_line(std::string_view& line) = 0;
    // Name for diagnostics (file path, "standard input", "internal text").
    virtual std::string_view name() const = 0;
    // Number (from 1) of the line the last next_line returned; 0 when the
    // source does not count its lines.
    virtual long long line_number() const { return 0; }
    // Up to n next lines, as long as each is exactly `width` characters and
    // its line end ("\n") and the source holds it at hand: their characters
    // (without the line ends) appended to `out`; how many. As many calls of
    // next_line, without a call per line; a source without it takes none.
    virtual std::size_t take_lines(std::size_t width, std::size_t n, std::string& out) {
        (void)width, (void)n, (void)out;
        return 0;
    }
};

// Sequential text-file reader: one line at a time through a buffer, so files
// larger than memory are fine. It can step back one line.
class TextReader : public LineSource {
public:
    TextReader();
    ~TextReader() override;
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // Opens a file for reading; false when it cannot be opened. Only a
    // regular file is opened: a FIFO would block in the open and a device
    // could be read forever.
    bool open(std::string_view path);
    // Opens a file for reading; an open failure is fatal and says why.
    void open_or_fatal(std::string_view path);
    void close();
    bool is_open() const;

    bool next_line(std::string_view& line) override;
    // From the lines already in the buffer.
    std::size_t take_lines(std::size_t width, std::size_t n, std::string& out) override;
    // Steps back one line: the next read returns the last line read again.
    // Only one step back between two reads is possible.
    void backspace();
    std::string_view name() const override { return name_; }
    long long line_number() const override { return line_no_; }

    // Lines longer than n characters are cut after column n (0: no limit).
    void set_max_line(int n) { max_line_ = n; }

    // Why the last open failed ("" after a good open).
    const std::string& open_why() const { return open_why_; }

    // The process's standard input.
    static TextReader& standard_input();

private:
    bool fill();
    template <class F>
    void grow(F&& f);  // runs f, which grows a buffer; running out of memory is fatal
    std::FILE* f_ = nullptr;
    bool owned_ = false;
    std::string name_;
    std::string buf_;          // read buffer
    std::size_t pos_ = 0;      // next unread char in buf_
    std::size_t end_ = 0;      // chars valid in buf_
    long long buf_off_ = 0;    // file offset of buf_[0]
    bool eof_ = false;
    std::string line_;         // a line spanning two buffer fills
    long long last_start_ = -1;  // file offset of the start of the last line read
    long long prev_start_ = -1;  // ... and of the one before (after a backspace)
    bool seekable_ = false;
    int max_line_ = 0;
    std::string pending_;      // stdin: the line to return again after backspace
    bool has_pending_ = false;
    std::string last_copy_;    // stdin: copy of the last line read
    long long line_no_ = 0;    // number of the last line read
    bool stepped_back_ = false;  // a backspace is pending (the line count went back)
    std::string open_why_;     // why the last open failed
};

// One record held in memory (an "internal" file); a second line is end of file.
class TextSource : public LineSource {
public:
    explicit TextSource(std::string_view rec) : rec_(rec) {}
    bool next_line(std::string_view& line) override {
        if (used_) return false;
        used_ = true;
        line = rec_;
        return true;
    }
    std::string_view name() const override { return "internal text"; }

private:
    std::string_view rec_;
    bool used_ = false;
};

// Shortcut for standard input.
inline TextReader& in() { return TextReader::standard_input(); }

// ----------------------------------------------------------------- reads ---

// Formatted read: applies the layout from the start of the next line.
// Returns the condition instead of ending the run.
IoStatus try_read_args(LineSource& src, const Layout& f, std::span<const InArg> args);
// List-directed read.
IoStatus try_read_free_args(LineSource& src, std::span<const InArg> args);
// Formatted read from one text held in memory.
IoStatus try_read_text_args(std::string_view rec, const Layout& f, std::span<const InArg> args);

// Ends the run with the fatal diagnostic of `st` (not ok) for `src`.
[[noreturn]] void fatal_io(IoStatus st, std::string_view name);
// Same, naming the line of the source the condition was met on.
[[noreturn]] void fatal_io(IoStatus st, const LineSource& src);
// Input values of a calibration (answers, header and constant values,
// calibration rows, record samples) must be finite: a NaN or an infinity,
// also a number too large for single precision (read as an infinity), would
// pass every range check and turn the results into NaN or zeros. A value that
// is not finite ends the run with the fatal diagnostic
// "non-finite value <NaN|Inf|-Inf> for <what>, file <name>, line <n>".
void require_finite(double v, std::string_view what, const LineSource& src);

// "<name>, line <n>" for a diagnostic (the name alone when the source does
// not count its lines).
std::string where(const LineSource& src);

template <class... T>
IoStatus try_read(LineSource& src, const Layout& f, T&&... v) {
    const InArg a[] = {InArg(v)..., InArg(dummy_int())};
    return try_read_args(src, f, std::span<const InArg>(a, sizeof...(T)));
}
template <class... T>
void read(LineSource& src, const Layout& f, T&&... v) {
    IoStatus st = try_read(src, f, std::forward<T>(v)...);
    if (st != IoStatus::ok) fatal_io(st, src);
}
template <class... T>
IoStatus try_read_free(LineSource& src, T&&... v) {
    const InArg a[] = {InArg(v)..., InArg(dummy_int())};
    return try_read_free_args(src, std::span<const InArg>(a, sizeof...(T)));
}
template <class... T>
void read_free(LineSource& src, T&&... v) {
    IoStatus st = try_read_free(src, std::forward<T>(v)...);
    if (st != IoStatus::ok) fatal_io(st, src);
}
template <class... T>
IoStatus try_read_text(std::string_view rec, const Layout& f, T&&... v) {
    const InArg a[] = {InArg(v)..., InArg(dummy_int())};
    return try_read_text_args(rec, f, std::span<const InArg>(a, sizeof...(T)));
}
template <class... T>
void read_text(std::string_view rec, const Layout& f, T&&... v) {
    IoStatus st = try_read_text(rec, f, std::forward<T>(v)...);
    if (st != IoStatus::ok) fatal_io(st, "internal text");
}

// ---------------------------------------------------------------- writes ---

// Sequential text output through a buffered stdio stream. Every open writer
// is flushed by stop() and fatal() (see process.hpp). A failed write, flush
// or close is the fatal diagnostic "write failure (<reason>)" naming the
// file: nothing written is lost without a word.
//
// A file gets a buffer of buffer_size bytes that the writer owns (stdio
// takes a size without a buffer only as a hint and uses a few KiB), so a run
// makes a write per MiB. Standard output gets one too unless it is a
// terminal, where a person follows the progress line by line.
class TextWriter {
public:
    TextWriter();
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Creates or replaces a file; false when it cannot be created. A path
    // that exists and is not a regular file (a FIFO, a device) is refused
    // before it is opened.
    bool create(std::string_view path);
    // Same; a failure is fatal and says why.
    void create_or_fatal(std::string_view path);
    // Writes what is buffered and closes; a failure is fatal.
    void close();
    bool is_open() const { return f_ != nullptr || memory_; }
    std::string_view name() const { return name_; }

    // Formatted write: one or more lines.
    template <class... T>
    void write(const Layout& f, const T&... v) {
        const OutArg a[] = {OutArg(v)..., OutArg(0)};
        write_args(f, std::span<const OutArg>(a, sizeof...(T)));
    }
    // List-directed write: one line starting with a blank.
    template <class... T>
    void free(const T&... v) {
        const OutArg a[] = {OutArg(v)..., OutArg(0)};
        free_args(std::span<const OutArg>(a, sizeof...(T)));
    }
    // One line exactly as given.
    void line(std::string_view text);
    // Lines of three E14.5 columns, x[i] y[i] z[i] for every i of the
    // shortest span: the bytes write(Layout "(3E14.5)", x[i], y[i], z[i])
    // gives, through a dedicated editor and one write per block of lines.
    void lines_3e14_5(std::span<const float> x, std::span<const float> y, std::span<const float> z);

    void write_args(const Layout& f, std::span<const OutArg> args);
    void free_args(std::span<const OutArg> args);
    // Writes what is buffered; a failure is fatal.
    void flush();
    // Same, returning false (errno set) instead of ending the run.
    bool try_flush();

    // Standard output and standard error.
    static TextWriter& standard_output();
    static TextWriter& standard_error();

    // A writer into memory: what is written collects in the writer until
    // taken; it never fails and needs no flush. `name` names it in
    // diagnostics.
    void open_memory(std::string_view name);
    // The text written since the last take (complete lines, line ends
    // included); the writer stays open.
    std::string take_memory();
    bool memory_empty() const { return mem_.empty(); }
    // Complete lines (line ends included) written as they are.
    void raw(std::string_view lines) { put_block(lines); }

    static constexpr std::size_t buffer_size = std::size_t{1} << 20;

private:
    void put(std::string_view rec);   // one record plus line end
    void put_block(std::string_view lines);  // complete lines, line ends included
    void own_buffer();                // gives f_ a buffer of buffer_size held in buf_
    [[noreturn]] void write_failed(int error);
    void release();                   // closes without checking (after a failure)
    std::FILE* f_ = nullptr;          // stdio stream
    bool owned_ = false;
    bool failed_ = false;             // a write failure was reported
    std::string open_why_;            // why the last create failed
    bool memory_ = false;             // writes go to mem_
    std::string mem_;
    std::unique_ptr<char[]> buf_;     // f_'s buffer; released only after f_ is closed
    std::string name_;
    std::string rec_;                 // work record, reused
};

namespace detail {
// The console writers of the calling thread while a ConsoleScope is alive.
extern constinit thread_local TextWriter* console_out;
extern constinit thread_local TextWriter* console_err;
}  // namespace detail

// The console of the run: standard output and standard error, or the writers
// a ConsoleScope gave the calling thread.
inline TextWriter& out() {
    TextWriter* w = detail::console_out;
    return w ? *w : TextWriter::standard_output();
}
inline TextWriter& err() {
    TextWriter* w = detail::console_err;
    return w ? *w : TextWriter::standard_error();
}

// Sends out() and err() of the calling thread to the given writers for its
// lifetime (an engine's console); the previous ones come back after it.
class ConsoleScope {
public:
    ConsoleScope(TextWriter& out, TextWriter& err)
        : out_(detail::console_out), err_(detail::console_err) {
        detail::console_out = &out;
        detail::console_err = &err;
    }
    ~ConsoleScope() {
        detail::console_out = out_;
        detail::console_err = err_;
    }
    ConsoleScope(const ConsoleScope&) = delete;
    ConsoleScope& operator=(const ConsoleScope&) = delete;

private:
    TextWriter* out_;
    TextWriter* err_;
};

// The 14 characters of one E14.5 field of a single-precision value, as the
// general writer edits it (zero, negative zero, denormals, Inf and NaN
// included), without going through a layout.
void edit_e14_5(float v, char* out);

// Formats into memory. The records produced are joined with '\n'.
std::string format_args(const Layout& f, std::span<const OutArg> args);
std::string format_free_args(std::span<const OutArg> args);
template <class... T>
std::string format(const Layout& f, const T&... v) {
    const OutArg a[] = {OutArg(v)..., OutArg(0)};
    return format_args(f, std::span<const OutArg>(a, sizeof...(T)));
}
template <class... T>
std::string format_free(const T&... v) {
    const OutArg a[] = {OutArg(v)..., OutArg(0)};
    return format_free_args(std::span<const OutArg>(a, sizeof...(T)));
}

// Internal write into a fixed-length text (one record, blank-padded). A write
// longer than the text, or one of more than one record, is an output overflow:
// reported by try_write_text, fatal in write_text.
bool try_write_text_args(FixedText& dst, const Layout& f, std::span<const OutArg> args);
template <class... T>
bool try_write_text(FixedText& dst, const Layout& f, const T&... v) {
    const OutArg a[] = {OutArg(v)..., OutArg(0)};
    return try_write_text_args(dst, f, std::span<const OutArg>(a, sizeof...(T)));
}
template <class... T>
void write_text(FixedText& dst, const Layout& f, const T&... v) {
    if (!try_write_text(dst, f, v...)) fatal("output overflow of a fixed-length text", "internal text");
}


}  // namespace textfields
