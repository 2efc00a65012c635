// Work of the core done without the interpreter's lock, kept apart from the
// forks of the engine's child (spawn_program).
//
// A thread that is initialising one of the core's function statics (its
// layouts are parsed at first use) when another thread forks leaves that
// static's guard taken in the child, which then waits on it for ever at its
// own first use. So a fork waits until no work of the core is under way
// without the interpreter's lock and holds new work off until it is made;
// work under the lock cannot meet the fork, which is made holding it.
#pragma once

#include <pybind11/pybind11.h>

namespace velmor_py {

// In place of pybind11's gil_scoped_release around a call into the core.
class Unlocked {
public:
    Unlocked() = default;
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    struct Work {
        Work();
        ~Work();
    };
    pybind11::gil_scoped_release release_;   // first released, last taken back
    Work work_;
};

// Made holding the interpreter's lock, right before a fork: returns, holding
// it again, once no work of the core is under way; new work waits until the
// guard is gone.
class ForkGuard {
public:
    ForkGuard();
    ~ForkGuard();
    ForkGuard(const ForkGuard&) = delete;
    ForkGuard& operator=(const ForkGuard&) = delete;
};

}  // namespace velmor_py
