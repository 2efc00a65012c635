// The program's run in a child process of the interpreter, without a program
// file to start: fork(), and in the child the console face of the engine
// (velmor::console_run) with the answers on stdin_fd, the console on
// stdout_fd and stderr_fd, the result file in `directory`; the child leaves
// with the program's exit status. A crash of the engine ends the child only.
#pragma once

#include <string>

namespace velmor_py {

// The child's process id (the caller waits for it and reaps it).
long spawn_program(const std::string& directory, int stdin_fd, int stdout_fd, int stderr_fd);

}  // namespace velmor_py
