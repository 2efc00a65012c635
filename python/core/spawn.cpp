#include "spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

#include "unlocked.hpp"
#include "velmor_ORXscmwf/console_face.hpp"
#ifdef VELMOR_NETCDF
#include "export_pass.hpp"
#include "velmor_ORXscmwf/threaded_sink.hpp"
#endif

namespace velmor_py {

namespace {

// Every descriptor from `first` on closed: the child keeps no pipe of
// another child open (whose reader would then wait for its end too).
void close_from(int first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
    const long top = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (top > 0 ? top : 1024); ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

bool spawn_exports() {
#ifdef VELMOR_NETCDF
    return true;
#else
    return false;
#endif
}

long spawn_program(const std::string& directory, int stdin_fd, int stdout_fd, int stderr_fd,
                   const SpawnExport& exported) {
#ifndef VELMOR_NETCDF
    if (exported.log_fd >= 0) throw std::runtime_error("velmor._core was built without the netCDF writer");
#endif
    // The core's locks are held across the fork by their own handlers
    // (pthread_atfork in textfields and rw_kfflib), and the child forgets the
    // parent's open writers: other threads of this process may be in runs.
    const ForkGuard guard;   // no other thread inside the core at the fork (unlocked.hpp)
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid > 0) return static_cast<long>(pid);

    // The child: only the program's own code runs here, then _exit (nothing
    // of the interpreter: its handlers, its threads and its exit are not the
    // child's). Signals as a program started afresh has them.
    // What the interpreter's standard streams held is the parent's to write.
    __fpurge(stdout);
    __fpurge(stderr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
    if (::dup2(stdin_fd, 0) < 0 || ::dup2(stdout_fd, 1) < 0 || ::dup2(stderr_fd, 2) < 0) ::_exit(127);
    // The export's log, when asked, as descriptor 3.
    const bool exporting = exported.log_fd >= 0;
    if (exporting && ::dup2(exported.log_fd, 3) < 0) ::_exit(127);
    close_from(exporting ? 4 : 3);
    if (::chdir(directory.c_str()) != 0) {
        const std::string line = "velmor: fatal: cannot enter the run directory, file " + directory + "\n";
        (void)!::write(2, line.data(), line.size());
        ::_exit(2);
    }
    // As the program's main: a closed pipe or a file-size limit ends in the
    // write diagnostic naming the output.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    int status = 2;
    try {
#ifdef VELMOR_NETCDF
        if (exporting) {
            ExportPass pass({exported.output, exported.input, exported.meta, exported.command, exported.data_version,
                             exported.time_of_day});
            // The export's work on a thread of its own, beside the run's.
            velmor::ThreadedSink threaded(pass);
            velmor::Sink* extra[] = {velmor::ThreadedSink::worthwhile() ? static_cast<velmor::Sink*>(&threaded)
                                                                       : &pass};
            status = velmor::console_run(extra);
            pass.conclude(status == 0, 3);
        } else {
            status = velmor::console_run();
        }
#else
        status = velmor::console_run();
#endif
    } catch (...) {
        status = 2;
    }
    // Only the child's own streams: the other streams of the image are the
    // parent's copies (their buffered bytes are the parent's to write).
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace velmor_py
