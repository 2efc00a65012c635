// Support shared by the tests: capture of standard output and error, the
// lines of a text, whole files, a scratch directory per test, and
// EXPECT_STOP for the stops and fatal conditions a call must end with.
//
//   const std::string out = test_common::capture_stdout([&] { routine(); });
//   EXPECT_EQ(test_common::split_lines(out)[0], " first line");
//   test_common::ScratchDir dir("reader");          // removed at the end
//   test_common::spit(dir / "in.txt", "12\n");
//   EXPECT_STOP(read(r, f, i, i), textfields::fatal_status, "end of file", "in.txt");
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "textfields/process.hpp"

namespace test_common {

// The lines of a text, without their line ends; a last line without one
// counts, an empty text has none.
inline std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> v;
    std::size_t a = 0;
    while (a < s.size()) {
        std::size_t b = s.find('\n', a);
        if (b == std::string::npos) b = s.size();
        v.push_back(s.substr(a, b - a));
        a = b + 1;
    }
    return v;
}

// The whole content of a file (empty when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Writes `text` as the whole content of a file.
inline void spit(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// A fresh directory of its own under the system's temporary directory,
// removed with everything in it at the end (kept when VELMOR_KEEP_SCRATCH is
// set, to look at after a failure).
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag) {
        std::string tmpl = (std::filesystem::temp_directory_path() / ("velmor_" + tag + "_XXXXXX")).string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
        EXPECT_FALSE(path_.empty()) << "no scratch directory for " << tag;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty() && !std::getenv("VELMOR_KEEP_SCRATCH")) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The directory, or a file in it, as a text.
    std::string str(const std::string& name = "") const { return (name.empty() ? path_ : path_ / name).string(); }

private:
    std::filesystem::path path_;
};

namespace detail {

// Runs f between begin and end of one of the test framework's captures.
template <class F>
std::string captured(void (*begin)(), std::string (*end)(), F&& f) {
    textfields::flush_all();
    begin();
    try {
        f();
    } catch (...) {
        textfields::flush_all();
        end();
        throw;
    }
    textfields::flush_all();
    return end();
}

}  // namespace detail

// Runs f with standard output (or error) captured and returns what it wrote,
// every buffered writer flushed. An exception (an expected stop) ends the
// capture and goes on to the caller.
template <class F>
std::string capture_stdout(F&& f) {
    return detail::captured(testing::internal::CaptureStdout, testing::internal::GetCapturedStdout,
                            std::forward<F>(f));
}
template <class F>
std::string capture_stderr(F&& f) {
    return detail::captured(testing::internal::CaptureStderr, testing::internal::GetCapturedStderr,
                            std::forward<F>(f));
}

// How a call ended: returned, or stopped with a status and a message.
struct Ending {
    bool returned = true;
    int status = -1;
    std::string message;
};

// Runs f with stops and fatal conditions turned into exceptions.
inline Ending ending_of(const std::function<void()>& f) {
    textfields::throw_on_exit();
    Ending e;
    try {
        f();
    } catch (const textfields::ProcessExit& x) {
        e.returned = false;
        e.status = x.status;
        e.message = x.message;
    }
    return e;
}

// The checks of EXPECT_STOP: a stop (status 0) must carry exactly the one
// text given; a fatal condition's diagnostic must contain every text given
// (the condition, the file).
inline testing::AssertionResult ended_as(const char* what, const Ending& e, int status,
                                         std::initializer_list<std::string_view> texts) {
    if (e.returned) return testing::AssertionFailure() << what << " returned instead of ending the run";
    if (e.status != status)
        return testing::AssertionFailure() << what << " ended with status " << e.status << ", not " << status
                                           << ": " << e.message;
    if (status == 0) {
        if (texts.size() != 1 || e.message != *texts.begin())
            return testing::AssertionFailure() << what << " stopped with [" << e.message << "], not ["
                                               << (texts.size() ? *texts.begin() : "") << "]";
        return testing::AssertionSuccess();
    }
    for (std::string_view t : texts)
        if (e.message.find(t) == std::string::npos)
            return testing::AssertionFailure() << what << " ended with [" << e.message << "], without [" << t
                                               << "]";
    return testing::AssertionSuccess();
}

}  // namespace test_common

// Expects `statement` to end the run with `status` (0 for a stop,
// textfields::fatal_status for a fatal condition); then the texts that
// follow: for a stop its whole text, for a fatal condition the pieces its
// diagnostic must contain.
#define EXPECT_STOP(statement, status, ...)                                                                      \
    EXPECT_TRUE(::test_common::ended_as(#statement, ::test_common::ending_of([&] { statement; }), (status), \
                                        {__VA_ARGS__}))
