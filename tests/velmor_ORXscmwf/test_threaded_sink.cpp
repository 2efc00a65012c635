// The sink that hands windows on from a thread of its own: the inner sink
// gets every call in order with the values as they were when handed over
// (the engine's arrays change at once), and a failure of the inner sink on
// its thread (a stop or fatal condition, as a failed write is) comes out of
// a later call, once, and the file is flushed as the run's end asks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textfields/process.hpp"
#include "velmor_ORXscmwf/engine.hpp"
#include "velmor_ORXscmwf/threaded_sink.hpp"

namespace {

using velmor::Outcome;
using velmor::Sink;
using velmor::ThreadedSink;
using velmor::WindowResult;

// Records what it gets; fails (a fatal condition) at window `fail_at`.
struct Recorder : Sink {
    std::vector<std::string> calls;
    int fail_at = 0;
    void begin() override { calls.push_back("begin"); }
    void window(const WindowResult& w) override {
        if (w.iseq == fail_at) textfields::fatal("write failure (No space left on device)", "velmor.resu");
        std::string s = "window " + std::to_string(w.iseq) + " " + std::string(w.datim) + " " + w.title;
        if (w.header) s += " header " + w.header->title.str();
        for (std::size_t i = 0; i < w.x.size(); ++i)
            s += " " + std::to_string(static_cast<int>(w.x[i])) + "," + std::to_string(static_cast<int>(w.y[i])) +
                 "," + std::to_string(static_cast<int>(w.z[i]));
        s += " sel " + std::to_string(w.iselpa.size());
        calls.push_back(s);
    }
    void end() override { calls.push_back("end"); }
    void abort(const Outcome& o) override { calls.push_back("abort " + o.text); }
    void abandon() override { calls.push_back("abandon"); }
};

// Hands windows 1 to n over from one set of arrays, changed right after each call.
void hand_over(Sink& s, int n, rwvelmorlib::ResuHeader& header) {
    std::vector<float> x(3), y(3), z(3);
    std::vector<int> sel(7, 1);
    std::string datim, title;
    for (int k = 1; k <= n; ++k) {
        for (int i = 0; i < 3; ++i) {
            x[static_cast<std::size_t>(i)] = static_cast<float>(10 * k + i);
            y[static_cast<std::size_t>(i)] = static_cast<float>(-k);
            z[static_cast<std::size_t>(i)] = static_cast<float>(k * k);
        }
        datim = "t" + std::to_string(k);
        title = "step " + std::to_string(k);
        WindowResult w;
        w.iseq = k;
        w.header = k == 1 ? &header : nullptr;
        w.datim = datim;
        w.title = title;
        w.has_panel = true;
        w.n = 3;
        w.x = x;
        w.y = y;
        w.z = z;
        w.iselpa = sel;
        s.window(w);
        // The engine's arrays go on to the next window at once.
        std::fill(x.begin(), x.end(), -999.0f);
        datim = "overwritten";
        title = "overwritten";
    }
}

TEST(ThreadedSink, HandsEveryCallOnInOrderWithTheValuesAsGiven) {
    rwvelmorlib::ResuHeader header;
    header.title = textfields::FixedText(255, "the run");
    Recorder direct, inner;
    direct.begin();
    hand_over(direct, 40, header);
    direct.end();
    {
        ThreadedSink t(inner);
        t.begin();
        hand_over(t, 40, header);
        t.end();
    }
    EXPECT_EQ(inner.calls, direct.calls);
    ASSERT_EQ(inner.calls.size(), 42u);
    EXPECT_EQ(inner.calls[1].rfind("window 1 t1 step 1 header the run 10,-1,1 11,-1,1 12,-1,1 sel 7", 0), 0u)
        << inner.calls[1];
}

TEST(ThreadedSink, AFailureOnItsThreadComesOutOfALaterCallOnce) {
    rwvelmorlib::ResuHeader header;
    Recorder inner;
    inner.fail_at = 5;
    ThreadedSink t(inner);
    t.begin();
    textfields::RunScope scope;
    std::string text;
    int thrown = 0;
    try {
        hand_over(t, 30, header);
        t.end();
    } catch (const textfields::RunEnd& e) {
        ++thrown;
        text = e.text;
    }
    EXPECT_EQ(thrown, 1);
    EXPECT_NE(text.find("write failure (No space left on device)"), std::string::npos) << text;
    // After it: no second throw, and the run's end reaches the inner sink (the windows before the
    // failure written, none after it).
    Outcome o;
    o.kind = Outcome::Kind::fatal;
    o.text = text;
    EXPECT_NO_THROW(t.abort(o));
    ASSERT_GE(inner.calls.size(), 6u);
    EXPECT_EQ(inner.calls[0], "begin");
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(inner.calls[static_cast<std::size_t>(k)].rfind("window " + std::to_string(k), 0), 0u);
    EXPECT_EQ(inner.calls.size(), 6u);
    EXPECT_EQ(inner.calls.back(), "abort " + text);
}

}  // namespace
