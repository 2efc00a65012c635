#include "textfields/process.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

namespace textfields {

namespace {
ExitHook g_hook = nullptr;
bool g_quiet = false;
thread_local bool t_in_scope = false;

[[noreturn]] void end_process(int status, std::string_view message) {
    if (!g_quiet) {
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    if (g_hook) g_hook(status, message);
    std::exit(status);
}

void throwing_hook(int status, std::string_view message) {
    throw ProcessExit{status, std::string(message)};
}
}  // namespace

void stop(std::string_view text) {
    if (t_in_scope) throw RunEnd{RunEnd::Kind::stop, std::string(text), {}, {}, 0};
    std::string failed;
    int error = 0;
    if (!flush_all_checked(failed, error)) fatal(write_failure(error), failed);
    end_process(0, text);
}

namespace {
std::string fatal_line(std::string_view condition, std::string_view file) {
    std::string line = "velmor: fatal: ";
    line += condition;
    line += ", file ";
    line += file;
    return line;
}
}  // namespace

void fatal(std::string_view condition, std::string_view file) {
    if (t_in_scope)
        throw RunEnd{RunEnd::Kind::fatal, fatal_line(condition, file), std::string(condition), std::string(file), 0};
    flush_all();
    end_process(fatal_status, fatal_line(condition, file));
}

void fatal_text(std::string_view line) {
    flush_all();
    end_process(fatal_status, line);
}

void fatal_at(std::string_view condition, std::string_view name, long long line, bool after) {
    std::string file(name);
    if (line > 0) file += (after ? ", after line " : ", line ") + std::to_string(line);
    if (t_in_scope)
        throw RunEnd{RunEnd::Kind::fatal, fatal_line(condition, file), std::string(condition), std::string(name),
                     line};
    fatal(condition, file);
}

void fatal(std::string_view condition) {
    if (t_in_scope) {
        std::string line = "velmor: fatal: ";
        line += condition;
        throw RunEnd{RunEnd::Kind::fatal, line, std::string(condition), {}, 0};
    }
    flush_all();
    // Built without allocating: this is also the out-of-memory diagnostic.
    static char line[256];
    static constexpr std::string_view prefix = "velmor: fatal: ";
    const std::size_t n = std::min(condition.size(), sizeof line - prefix.size());
    std::memcpy(line, prefix.data(), prefix.size());
    std::memcpy(line + prefix.size(), condition.data(), n);
    end_process(fatal_status, std::string_view(line, prefix.size() + n));
}

RunScope::RunScope() : outer_(t_in_scope) { t_in_scope = true; }
RunScope::~RunScope() { t_in_scope = outer_; }
bool RunScope::active() { return t_in_scope; }

void set_exit_hook(ExitHook hook) { g_hook = hook; }
void set_quiet_exit(bool quiet) { g_quiet = quiet; }
void throw_on_exit() { g_hook = throwing_hook; }

}  // namespace textfields
