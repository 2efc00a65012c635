// A process forked while other threads read and write: the child finds the
// record-format cache and the open-writers registry free (a lock held by a
// thread at the fork would never be released in the child), and flushes none
// of its parent's writers.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rw_kfflib/rw_kfflib.hpp"
#include "test_common/support.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace {

constexpr const char* format_text = "(A29,F10.3,F10.3,3E14.5)";

// What the child of a fork does with the two locked paths: a format looked
// up, a file created, written, flushed with everything, closed.
[[noreturn]] void child_work(const std::string& path) {
    const auto& rl = rw_kfflib::record_layout(format_text, "child.kff");
    textfields::TextWriter w;
    if (!w.create(path)) ::_exit(3);
    w.line(rl.source);
    std::string failed;
    int error = 0;
    if (!textfields::flush_all_checked(failed, error)) ::_exit(4);
    w.close();
    ::_exit(0);
}

// The child's exit status, or -1 when it has not ended within `seconds`
// (then it is killed and reaped).
int wait_for(pid_t pid, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Fork, ChildrenForkedWhileOtherThreadsHoldTheLocksRun) {
    test_common::ScratchDir dir("fork");
    rw_kfflib::record_layout(format_text, "parent.kff");
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // Each thread keeps one of the two locks busy: format look-ups, and
    // writers created, flushed with all the others and closed.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const std::string path = dir.str("thread" + std::to_string(t));
            while (!done.load()) {
                if (t % 2 == 0) {
                    for (int k = 0; k < 100; ++k) rw_kfflib::record_layout(format_text, "thread.kff");
                } else {
                    textfields::TextWriter w;
                    if (!w.create(path)) continue;
                    w.line("x");
                    std::string failed;
                    int error = 0;
                    textfields::flush_all_checked(failed, error);
                    w.close();
                }
            }
        });
    int ended = 0;
    for (int k = 0; k < 200; ++k) {
        const std::string path = dir.str("child" + std::to_string(k));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) child_work(path);
        const int status = wait_for(pid, 10.0);
        if (status != 0) {
            ADD_FAILURE() << "child " << k << (status < 0 ? " did not end (a lock held for ever)" : " failed, status ")
                          << (status < 0 ? "" : std::to_string(status));
            break;
        }
        ++ended;
    }
    done = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(ended, 200);
}

TEST(Fork, TheChildFlushesNoneOfItsParentsWriters) {
    test_common::ScratchDir dir("fork_writers");
    const std::string path = dir.str("parent.txt");
    textfields::TextWriter w;
    ASSERT_TRUE(w.create(path));
    w.line("written once by the parent");  // still in the writer's buffer at the fork
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The ends of a run in the child flush what is open: nothing of the parent's.
        textfields::flush_all();
        std::string failed;
        int error = 0;
        ::_exit(textfields::flush_all_checked(failed, error) ? 0 : 4);
    }
    ASSERT_EQ(wait_for(pid, 10.0), 0);
    w.close();
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "written once by the parent\n");
}

}  // namespace
