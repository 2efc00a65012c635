// Shared pieces of the fuzz targets: set-up, the run-ending outcomes, input
// splitting, in-memory line sources and per-process scratch files.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "textfields/io.hpp"
#include "textfields/process.hpp"

// A property of the target failed: says where, then aborts (a finding).
#define FUZZ_FAIL() ::fuzz::failed(__FILE__, __LINE__)

namespace fuzz {

// Called before a failed property aborts (a target that narrowed a process
// limit puts it back, so that the finding can be written).
inline void (*before_failure)() = nullptr;

[[noreturn]] inline void failed(const char* file, int line) {
    if (before_failure) before_failure();
    std::fprintf(stderr, "fuzz: property failed at %s:%d\n", file, line);
    std::fflush(stderr);
    std::abort();
}

// Called once from LLVMFuzzerInitialize: stops and fatal conditions throw
// ProcessExit instead of ending the process, their lines are not printed,
// and the console output of the readers goes to /dev/null (it is still
// formatted, only not shown).
inline void init() {
    textfields::throw_on_exit();
    textfields::set_quiet_exit(true);
    if (!std::getenv("FUZZ_KEEP_STDOUT")) {
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    }
}

// Inputs that meet a reported, still open bug are passed over so that the
// rest keeps being fuzzed; FUZZ_KNOWN=1 fuzzes them too (to check a fix).
inline bool fuzz_known() {
    static const bool b = std::getenv("FUZZ_KNOWN") != nullptr;
    return b;
}

// Checks that a run-ending outcome is one of the two documented ones.
inline void check_exit(const textfields::ProcessExit& e) {
    if (e.status == 0) {
        // A stop: one non-empty line of text.
        if (e.message.empty() || e.message.find('\n') != std::string::npos) FUZZ_FAIL();
    } else if (e.status == textfields::fatal_status) {
        if (e.message.rfind("velmor: fatal: ", 0) != 0) FUZZ_FAIL();
    } else {
        FUZZ_FAIL();
    }
}

// Runs f; a stop or a fatal condition is an ordinary outcome. Returns true
// when f came back normally.
template <class F>
bool guarded(F&& f) {
    try {
        f();
        return true;
    } catch (const textfields::ProcessExit& e) {
        check_exit(e);
        return false;
    }
}

// Same, handing the outcome to the caller: true when f came back normally,
// else `e` holds how it ended.
template <class F>
bool guarded(F&& f, textfields::ProcessExit& e) {
    try {
        f();
        return true;
    } catch (const textfields::ProcessExit& x) {
        check_exit(x);
        e = x;
        return false;
    }
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Splits off the first line (without its '\n'); `rest` gets what follows.
inline std::string_view first_line(std::string_view all, std::string_view& rest) {
    const size_t nl = all.find('\n');
    if (nl == std::string_view::npos) {
        rest = {};
        return all;
    }
    rest = all.substr(nl + 1);
    return all.substr(0, nl);
}

// Lines of a text held in memory, split at '\n' (a final line without '\n'
// counts). Nothing else is stripped: a carriage return stays in the line.
class MemoryLines : public textfields::LineSource {
public:
    explicit MemoryLines(std::string_view text) : rest_(text), done_(text.empty()) {}
    bool next_line(std::string_view& line) override {
        if (done_) return false;
        const size_t nl = rest_.find('\n');
        if (nl == std::string_view::npos) {
            line = rest_;
            rest_ = {};
            done_ = true;
        } else {
            line = rest_.substr(0, nl);
            rest_ = rest_.substr(nl + 1);
            if (rest_.empty()) done_ = true;
        }
        return true;
    }
    std::string_view name() const override { return "fuzz input"; }

private:
    std::string_view rest_;
    bool done_;
};

// A scratch file of this process, rewritten for each input and removed at exit.
class ScratchFile {
public:
    explicit ScratchFile(std::string_view tag) {
        const char* dir = std::getenv("TMPDIR");
        path_ = (dir && *dir) ? dir : "/tmp";
        path_ += "/velmor_fuzz_";
        path_ += tag;
        path_ += "_";
        path_ += std::to_string(static_cast<long>(::getpid()));
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Writes the bytes as the whole file; aborts when the file cannot be
    // written (a broken set-up, not a finding).
    const std::string& write(std::string_view bytes) {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f) std::abort();
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        if (std::fclose(f) != 0) std::abort();
        return path_;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace fuzz
