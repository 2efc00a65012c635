// The program's run in a child process of the interpreter, without a program
// file to start: fork(), and in the child the console face of the engine
// (velmor::console_run) with the answers on stdin_fd, the console on
// stdout_fd and stderr_fd, the result file in `directory`; the child leaves
// with the program's exit status. A crash of the engine ends the child only.
#pragma once

#include <string>

namespace velmor_py {

// What velmor_export would be asked of the run's result file, made in the
// pass of the run (export_log_fd >= 0: its lines go there).
struct SpawnExport {
    int log_fd = -1;
    std::string output, input, meta, command;
    int data_version = 0;
    bool time_of_day = false;
};

// The child's process id (the caller waits for it and reaps it).
long spawn_program(const std::string& directory, int stdin_fd, int stdout_fd, int stderr_fd,
                   const SpawnExport& exported = {});

// Whether spawn_program can export in the pass (the module was built with the netCDF writer).
bool spawn_exports();

}  // namespace velmor_py
