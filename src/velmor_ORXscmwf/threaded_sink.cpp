#include "velmor_ORXscmwf/threaded_sink.hpp"

#include <exception>
#include <system_error>

#include "machine.hpp"

namespace velmor {

ThreadedSink::ThreadedSink(Sink& inner) : inner_(inner) {}

ThreadedSink::~ThreadedSink() {
    {
        std::lock_guard<std::mutex> lock(m_);
        queue_.clear();
        done_ = true;
    }
    ready_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool ThreadedSink::worthwhile() { return detail::available_cpus() > 1; }

void ThreadedSink::begin() {
    inner_.begin();
    done_ = false;
    failed_.reset();
    thrown_ = false;
    inline_ = false;
    try {
        thread_ = std::thread([this] { write_windows(); });
    } catch (const std::system_error&) {
        // No thread to be had (a limit of the process): the windows are written as they come.
        inline_ = true;
    }
}

void ThreadedSink::window(const WindowResult& w) {
    if (inline_) {
        inner_.window(w);
        return;
    }
    Held h;
    h.w = w;
    if (w.header) h.header = *w.header;
    h.datim.assign(w.datim);
    h.title = w.title;
    h.x.assign(w.x.begin(), w.x.end());
    h.y.assign(w.y.begin(), w.y.end());
    h.z.assign(w.z.begin(), w.z.end());
    h.iselpa.assign(w.iselpa.begin(), w.iselpa.end());
    std::unique_lock<std::mutex> lock(m_);
    space_.wait(lock, [this] { return failed_ || queue_.size() < queued; });
    if (failed_) {
        // The failure comes out once; the windows after it have nowhere to go.
        if (thrown_) return;
        thrown_ = true;
        throw *failed_;
    }
    queue_.push_back(std::move(h));
    lock.unlock();
    ready_.notify_one();
}

void ThreadedSink::write_windows() {
    // A stop or fatal condition of the inner sink is this thread's to catch and hand back.
    textfields::RunScope scope;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        ready_.wait(lock, [this] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Held h = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        space_.notify_one();
        // The spans and texts point into the window held here.
        WindowResult& w = h.w;
        w.header = h.header ? &*h.header : nullptr;
        w.datim = h.datim;
        w.title = h.title;
        w.x = h.x;
        w.y = h.y;
        w.z = h.z;
        w.iselpa = h.iselpa;
        std::optional<textfields::RunEnd> end;
        try {
            inner_.window(w);
        } catch (const textfields::RunEnd& e) {
            end = e;
        } catch (const std::bad_alloc&) {
            textfields::RunEnd e;
            e.kind = textfields::RunEnd::Kind::fatal;
            e.condition = "out of memory";
            e.text = "velmor: fatal: out of memory";
            end = e;
        }
        lock.lock();
        busy_ = false;
        if (end) {
            failed_ = std::move(end);
            queue_.clear();
            lock.unlock();
            space_.notify_all();
            return;
        }
        space_.notify_all();
    }
}

void ThreadedSink::drain(bool rethrow) {
    if (!thread_.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(m_);
        space_.wait(lock, [this] { return failed_ || (queue_.empty() && !busy_); });
        done_ = true;
    }
    ready_.notify_all();
    thread_.join();
    if (rethrow && failed_ && !thrown_) {
        thrown_ = true;
        throw *failed_;
    }
}

void ThreadedSink::end() {
    drain(true);
    inner_.end();
}

void ThreadedSink::abort(const Outcome& o) {
    // The windows given are written first: the file holds what the run handed over.
    drain(true);
    inner_.abort(o);
}

void ThreadedSink::abandon() {
    {
        std::lock_guard<std::mutex> lock(m_);
        queue_.clear();
    }
    drain(false);
    inner_.abandon();
}

}  // namespace velmor
