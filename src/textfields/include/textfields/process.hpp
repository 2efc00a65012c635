// The two ways a run ends early: a stop text (status 0) and a fatal
// text-reader/writer condition (non-zero status).
#pragma once

#include <string>
#include <string_view>

namespace textfields {

// Writes `text` as one line to standard error, after flushing standard output
// and every open output file, then ends the process with status 0. When a
// flush fails, the run ends instead with the fatal write diagnostic naming
// that output (a stop must not hide lost data).
[[noreturn]] void stop(std::string_view text);

// Fatal condition of the text reader or writer: flushes everything, writes one
// diagnostic line "velmor: fatal: <condition>, file <file>" to standard error
// and ends the process with status 2.
[[noreturn]] void fatal(std::string_view condition, std::string_view file);

// Fatal condition that concerns no file (out of memory): one line
// "velmor: fatal: <condition>", status 2.
[[noreturn]] void fatal(std::string_view condition);

// Ends the process as fatal() does with a diagnostic line already made
// ("velmor: fatal: ..."): an engine's fatal outcome, ended by its face.
[[noreturn]] void fatal_text(std::string_view line);

// Exit status of fatal().
inline constexpr int fatal_status = 2;

// Flushes standard output and every open output file (used by stop and fatal,
// and by anyone who must be sure that nothing written is still buffered).
void flush_all();

// Flushes every open output file, then standard output; at the first failure
// returns false with the name of that output and the error (errno value).
bool flush_all_checked(std::string& failed, int& error);

// Text of the fatal write diagnostic: "write failure (<reason>)".
std::string write_failure(int error);

// --- Hook for tests and fuzzers --------------------------------------------
// Production code never sets it. When set, stop() and fatal() still flush
// and write their line to standard error (unless quiet), then call the hook
// instead of exiting. The hook must not return (it throws); if it returns,
// the process exits as usual.
using ExitHook = void (*)(int status, std::string_view message);
void set_exit_hook(ExitHook hook);
// When true, stop() and fatal() do not write their line to standard error
// (for fuzzers; the hook still receives the message).
void set_quiet_exit(bool quiet);

// What the throwing hook below throws.
struct ProcessExit {
    int status;            // 0 for a stop, fatal_status for a fatal condition
    std::string message;   // the stop text or the diagnostic line
};
// Installs a hook that throws ProcessExit.
void throw_on_exit();

// --- Ends of a run inside an engine ----------------------------------------
// While a RunScope is alive on a thread, stop() and fatal() called on that
// thread flush nothing, print nothing and end nothing: they throw RunEnd, and
// the engine that opened the scope decides what the end means (its own files
// to flush, the text to hand on). Other threads keep the process-ending
// behaviour. Scopes nest; the innermost one holds.
struct RunEnd {
    enum class Kind { stop, fatal };
    Kind kind = Kind::stop;
    std::string text;        // the stop text, or the whole diagnostic line
    std::string condition;   // fatal: the condition
    std::string file;        // fatal: the file as the line names it (empty: none)
    long long line = 0;      // fatal: the line of the file (0: none)
};

class RunScope {
public:
    RunScope();
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
    // True when the calling thread is inside a RunScope.
    static bool active();

private:
    bool outer_;
};

// A fatal condition of a line of a source: the diagnostic names the file and
// the line ("<condition>, file <name>, line <n>", or "after line <n>" at the
// end of the source).
[[noreturn]] void fatal_at(std::string_view condition, std::string_view name, long long line, bool after = false);

}  // namespace textfields
