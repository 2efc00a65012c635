// A sink whose windows are handed on by a thread of its own: the engine's
// thread copies each window (a few of them wait at most) and goes on with
// the next while the inner sink writes it, so that writing the result file
// overlaps reading and processing. The inner sink sees the same calls in the
// same order; begin() is handed on at once, end(), abort() and abandon() once
// the windows given are written. A stop or fatal condition of the inner sink
// on its thread (a failed write) comes out of the next call, as the engine
// takes one of its sinks.
//
//   velmor::ResuFileSink file("velmor.resu");
//   velmor::ThreadedSink threaded(file);
//   velmor::Sink* sinks[] = {&console, &threaded};
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "textfields/process.hpp"
#include "velmor_ORXscmwf/sinks.hpp"

namespace velmor {

class ThreadedSink : public Sink {
public:
    explicit ThreadedSink(Sink& inner);
    ThreadedSink(const ThreadedSink&) = delete;
    ThreadedSink& operator=(const ThreadedSink&) = delete;
    ~ThreadedSink() override;

    void console(std::string_view text) override { inner_.console(text); }
    void console_error(std::string_view text) override { inner_.console_error(text); }
    void begin() override;
    void window(const WindowResult& w) override;
    void end() override;
    void abort(const Outcome& o) override;
    void abandon() override;

    // Whether windows go through a thread here: not on a machine of one core,
    // where the thread would only take turns with the engine's.
    static bool worthwhile();

private:
    // A window with its texts and values held.
    struct Held {
        WindowResult w;
        std::optional<rwvelmorlib::ResuHeader> header;
        std::string datim, title;
        std::vector<float> x, y, z;
        std::vector<int> iselpa;
    };
    static constexpr std::size_t queued = 4;

    void write_windows();
    // Waits until the windows given are written (or the thread failed), then
    // stops the thread; rethrows its run end when `rethrow`.
    void drain(bool rethrow);

    Sink& inner_;
    std::mutex m_;
    std::condition_variable ready_, space_;
    std::deque<Held> queue_;
    bool busy_ = false;       // the thread is writing a window
    bool done_ = false;
    std::optional<textfields::RunEnd> failed_;
    bool thrown_ = false;     // failed_ came out of a call already
    bool inline_ = false;     // no thread could be made: the windows go to the inner sink at once
    std::thread thread_;
};

}  // namespace velmor
