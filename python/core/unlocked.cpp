#include "unlocked.hpp"

#include <condition_variable>
#include <mutex>

namespace velmor_py {

namespace {
std::mutex g_mutex;
std::condition_variable g_changed;
int g_working = 0;   // calls into the core under way without the interpreter's lock
int g_forking = 0;   // forks waiting for them or being made
}  // namespace

Unlocked::Work::Work() {
    std::unique_lock lock(g_mutex);
    g_changed.wait(lock, [] { return g_forking == 0; });
    ++g_working;
}

Unlocked::Work::~Work() {
    {
        std::lock_guard lock(g_mutex);
        --g_working;
    }
    g_changed.notify_all();
}

ForkGuard::ForkGuard() {
    // The work waited for may need the interpreter's lock before it ends (a
    // calibration's progress callback): it is given up while waiting.
    pybind11::gil_scoped_release release;
    std::unique_lock lock(g_mutex);
    ++g_forking;
    g_changed.wait(lock, [] { return g_working == 0; });
}

ForkGuard::~ForkGuard() {
    {
        std::lock_guard lock(g_mutex);
        --g_forking;
    }
    g_changed.notify_all();
}

}  // namespace velmor_py
