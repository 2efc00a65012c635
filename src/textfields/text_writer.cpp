// The sequential file writer: creation of the file, records and blocks of
// lines through a buffered stream, flush and close with every failure
// reported, and the standard streams.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>
#include <vector>

#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace textfields {

namespace detail {
constinit thread_local TextWriter* console_out = nullptr;
constinit thread_local TextWriter* console_err = nullptr;
}  // namespace detail

namespace {
// The files open for writing, flushed (and checked) by stop(). Writers are
// created and closed on several threads at once (engines side by side).
std::mutex& writers_lock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::vector<TextWriter*>& open_writers() {
    static std::vector<TextWriter*>* v = new std::vector<TextWriter*>();
    return *v;
}
// Every fork() of the process holds the registry's lock across it (a child
// forked while another thread listed or flushed a writer would find it locked
// for ever), and the child forgets the writers listed: they are the parent's,
// and flushing their copies would write their buffered bytes a second time
// into files the parent goes on writing.
void lock_writers() { writers_lock().lock(); }
void unlock_writers() { writers_lock().unlock(); }
void unlock_writers_in_child() {
    open_writers().clear();
    writers_lock().unlock();
}
const int writers_fork_handlers = ::pthread_atfork(lock_writers, unlock_writers, unlock_writers_in_child);
void list_writer(TextWriter* w) {
    (void)writers_fork_handlers;
    std::lock_guard<std::mutex> g(writers_lock());
    open_writers().push_back(w);
}
void forget_writer(TextWriter* w) {
    std::lock_guard<std::mutex> g(writers_lock());
    auto& v = open_writers();
    v.erase(std::remove(v.begin(), v.end(), w), v.end());
}
}  // namespace

void flush_all() {
    // The listed files, then the standard streams: the writers of this
    // process (a forked child's copies of its parent's streams are not).
    {
        std::lock_guard<std::mutex> g(writers_lock());
        for (TextWriter* w : open_writers()) w->try_flush();
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

bool flush_all_checked(std::string& failed, int& error) {
    std::unique_lock<std::mutex> g(writers_lock());
    for (TextWriter* w : open_writers()) {
        if (!w->try_flush()) {
            failed.assign(w->name());
            error = errno;
            return false;
        }
    }
    g.unlock();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        failed = "standard output";
        error = errno;
        return false;
    }
    return true;
}

TextWriter::TextWriter() = default;
// Closing here is not checked: every path that ends a run has flushed the
// writers already (stop, fatal), and a destructor must not end the run.
TextWriter::~TextWriter() { release(); }

bool TextWriter::create(std::string_view path) {
    close();
    name_.assign(path);
    open_why_.clear();
    failed_ = false;
    // The system would create the path up to the NUL: another file.
    if (path.find('\0') != std::string_view::npos) {
        open_why_ = "the path holds a NUL byte";
        return false;
    }
    // A FIFO would block the open and a device takes writes without end:
    // only a regular file, or a new one, is written.
    struct stat st {};
    if (::stat(name_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        open_why_ = "not a regular file";
        return false;
    }
    f_ = std::fopen(name_.c_str(), "w");
    if (!f_) {
        open_why_ = std::strerror(errno);
        return false;
    }
    owned_ = true;
    own_buffer();
    list_writer(this);
    return true;
}

void TextWriter::own_buffer() {
    if (!buf_) buf_ = std::make_unique<char[]>(buffer_size);
    // Before any output on the stream, as setvbuf requires; on failure stdio
    // keeps its own buffer, which only costs speed.
    std::setvbuf(f_, buf_.get(), _IOFBF, buffer_size);
}

void TextWriter::create_or_fatal(std::string_view path) {
    if (!create(path)) fatal(open_why_.empty() ? std::string("open failure") : "open failure (" + open_why_ + ")", path);
}

void TextWriter::open_memory(std::string_view name) {
    close();
    name_.assign(name);
    memory_ = true;
    mem_.clear();
}

std::string TextWriter::take_memory() {
    std::string t;
    t.swap(mem_);
    return t;
}

void TextWriter::release() {
    memory_ = false;
    if (f_ && owned_) {
        forget_writer(this);
        std::fclose(f_);
    }
    f_ = nullptr;
    owned_ = false;
}

void TextWriter::close() {
    memory_ = false;
    if (!f_) return;
    if (!owned_) {
        f_ = nullptr;
        return;
    }
    // Out of the registry first: a flush of every writer on another thread
    // reads f_ while the writer is listed.
    forget_writer(this);
    std::FILE* f = f_;
    f_ = nullptr;
    owned_ = false;
    // The last buffered block is written here: its failure (disk full, file
    // size limit) is a write failure like any other.
    const bool had_error = std::ferror(f) != 0;
    errno = 0;
    const bool closed = std::fclose(f) == 0;
    const int error = errno;
    if (failed_) {
        failed_ = false;  // already reported
        return;
    }
    if (!closed || had_error) write_failed(error != 0 ? error : EIO);
}

void TextWriter::write_failed(int error) {
    failed_ = true;
    fatal(write_failure(error), name_);
}

void TextWriter::put(std::string_view rec) {
    if (memory_) {
        mem_.append(rec);
        mem_.push_back('\n');
        return;
    }
    if (!f_) fatal("write on a file that is not open", name_.empty() ? "(none)" : name_);
    if (std::fwrite(rec.data(), 1, rec.size(), f_) != rec.size() || std::fputc('\n', f_) == EOF)
        write_failed(errno);
}

void TextWriter::line(std::string_view text) { put(text); }

void TextWriter::put_block(std::string_view lines) {
    if (memory_) {
        mem_.append(lines);
        return;
    }
    if (!f_) fatal("write on a file that is not open", name_.empty() ? "(none)" : name_);
    if (std::fwrite(lines.data(), 1, lines.size(), f_) != lines.size()) write_failed(errno);
}

bool TextWriter::try_flush() {
    if (!f_) return true;
    errno = 0;
    if (std::fflush(f_) == 0 && !std::ferror(f_)) return true;
    failed_ = true;  // the caller reports it; a later close does not again
    return false;
}

void TextWriter::flush() {
    if (!try_flush()) write_failed(errno);
}

TextWriter& TextWriter::standard_output() {
    static TextWriter* w = [] {
        auto* t = new TextWriter();
        t->f_ = stdout;
        t->name_ = "standard output";
        if (!::isatty(::fileno(stdout))) t->own_buffer();
        return t;
    }();
    return *w;
}

TextWriter& TextWriter::standard_error() {
    static TextWriter* w = [] {
        auto* t = new TextWriter();
        t->f_ = stderr;
        t->name_ = "standard error";
        return t;
    }();
    return *w;
}

}  // namespace textfields
