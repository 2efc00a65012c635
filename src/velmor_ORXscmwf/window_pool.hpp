// The chain of the accepted windows after the first, run side by side by a
// few threads of the run's own (not installed).
//
// The window loop stays on the engine's thread: it reads and checks each
// window, makes its preparation (the start fields and the period check), and
// gives it to the pool with the console text the loop wrote since the last
// window given. A worker runs the rest of the chain on the window's own
// arrays, its console in a memory writer of the window's. The engine's thread
// hands the windows over in window order: the loop's text, the chain's text,
// then the window, to every sink, as the loop on one thread hands them. A
// window whose chain ended the run (a stop, a fatal condition, memory) ends
// it when its turn comes, as it would have ended it then: what was read or
// processed after it leaves no trace. At most twice as many windows as
// workers are in flight, so memory stays a few windows.
//
// The first window is processed alone, before the pool starts: it corrects
// the band and asks the calibration look-up for the gains; every window after
// it sees the same band, which each window of the pool holds a copy of. The
// pool's threads are made and joined inside one run of the window loop: no
// thread of it outlives the run (nor meets a fork made between runs).
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmor_ORXscmwf/run_state.hpp"

namespace velmor::detail {

class WindowPool {
public:
    // `workers` threads, on the state of rs after its first processed window.
    WindowPool(RunState& rs, int workers);
    WindowPool(const WindowPool&) = delete;
    WindowPool& operator=(const WindowPool&) = delete;
    // Stops the threads once their windows are done (a window left in flight
    // by an end of the run is dropped).
    ~WindowPool();

    // The arrays to read the next window into, a free window's: the oldest
    // windows are handed over first when none is free.
    WindowArrays& arrays();
    // The window read into arrays() is accepted and prepared (its number,
    // anomaly code, date fields and start as rs.win holds them): it goes to
    // the workers with the loop's console text written since the last one.
    void submit();
    // Hands over the oldest windows already done, waiting for none.
    void hand_ready();
    // Waits for every window in flight and hands them over.
    void hand_all();
    // The loop met an end of its own (a bad record, a stop of a window's
    // preparation): the windows in flight before it are handed over (one of
    // them may end the run first), then the loop's text comes back to the
    // engine's console and the end `e` is thrown.
    [[noreturn]] void settle(std::exception_ptr e);

    // How many threads run the chain for rs: 1 (the engine's own, no pool)
    // without an engine's console (the text of a window cannot be held
    // apart), for a short run or on a machine of one core; else the
    // request's number, or one chosen from the machine, held so that the
    // windows in flight stay within a small memory budget.
    static int workers_for(const RunState& rs);

private:
    struct Slot;

    // Stops the threads made (their windows done) and waits for them.
    void stop_threads();
    void work();
    bool hand_oldest(bool wait);
    void hand(Slot& s);
    // Makes s the run's current window, as the loop on one thread would
    // leave the run when its hand-over or chain ends it.
    void adopt(Slot& s);
    void drop_loop_text();

    RunState& rs_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
    std::deque<Slot*> flight_;   // given, in window order
    Slot* current_ = nullptr;    // the one being read
    std::mutex m_;
    std::condition_variable work_ready_, done_;
    std::deque<Slot*> jobs_;     // given, not yet taken by a worker
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velmor::detail
