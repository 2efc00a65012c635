// The console program as a call: the dialogue on standard input, the engine
// with its console on standard output and standard error and the result
// file velmor.resu in the current directory, the last line on standard
// error. It ends nothing: it gives the program's exit status (0 for every
// status line and stop, 2 after a fatal diagnostic), so that main() returns
// it and a child process made by fork() leaves with _exit().
#pragma once

#include <span>

namespace velmor {

class Sink;

// extra: sinks of the run beside the console and the result file.
int console_run(std::span<Sink* const> extra = {});

}  // namespace velmor
