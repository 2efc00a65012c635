// Hostile inputs and output faults: each row prepares a copy of the level-4
// case (a shell command edits the answers or the files), runs the program,
// and checks the last line of standard error (the status line or the fatal
// diagnostic), the exit status, and what became of velmor.resu. Nothing may
// end in NORMAL TERMINATION with a cut or NaN-filled result, nor be killed by
// a signal, nor hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Where standard output of the run goes.
enum class Out {
    file,         // the file "stdout" of the work directory
    null,         // /dev/null (under a file-size limit, which would hit the console file first)
    full,         // /dev/full: every write fails with ENOSPC
    closed_pipe,  // a pipe whose reading end is already closed: EPIPE (SIGPIPE)
};

// What velmor.resu is after the run.
enum class Resu {
    absent,      // not created
    complete,    // a regular file ending with "END OF FILE"
    cut,         // a regular file without its end line (the run said why)
    untouched,   // not a regular file: left as it was
};

struct Hostile {
    const char* name;
    const char* prepare;  // shell commands in the work directory (answers.txt, l1.kff, cal/ are there)
    const char* limits;   // shell commands before the run (ulimit)
    Out out;
    const char* last_stderr_line;
    int status;
    Resu resu;
    const char* stdout_has;  // a text standard output must hold ("" for none)
};

// Test names and failure reports show the row by its name.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

constexpr const char* normal_end = "velmor_ORXscmwf    NORMAL TERMINATION                      ";

// Records of the level-4 file start at line 52 (the asked start); line 60 is
// read by the first window. Spin period: line 47. Calibration rows of the X
// axis: lines 23 to 28 (0.01, 0.1, 1, 10, 100, 200 Hz).
const Hostile cases[] = {
    {"untouched_level4", "", "", Out::file, normal_end, 0, Resu::complete, ""},
    // Output faults.
    {"result_file_over_size_limit", "", "ulimit -f 20;", Out::null,
     "velmor: fatal: write failure (File too large), file velmor.resu", 2, Resu::cut, ""},
    // Standard output is written in blocks of a MiB: the console of this run
    // goes at the end, after the result file was closed whole.
    {"standard_output_full", "", "", Out::full,
     "velmor: fatal: write failure (No space left on device), file standard output", 2, Resu::complete, ""},
    {"standard_output_pipe_closed", "", "", Out::closed_pipe,
     "velmor: fatal: write failure (Broken pipe), file standard output", 2, Resu::complete, ""},
    // Files that are not regular files.
    {"l1_file_is_a_fifo", "rm l1.kff && mkfifo l1.kff", "", Out::file,
     "velmor: fatal: open failure (not a regular file), file l1.kff", 2, Resu::absent, ""},
    {"l1_file_is_dev_zero", "sed -i '1s|.*|/dev/zero|' answers.txt", "", Out::file,
     "velmor: fatal: open failure (not a regular file), file /dev/zero", 2, Resu::absent, ""},
    {"result_file_is_a_fifo", "mkfifo velmor.resu", "", Out::file,
     "velmor: fatal: open failure (not a regular file), file velmor.resu", 2, Resu::untouched, ""},
    // Memory.
    {"line_of_30_MB_under_memory_limit",
     "{ head -c 30000000 /dev/zero | tr '\\000' x; echo; } > big && sed -i '41r big' l1.kff && rm big",
     "ulimit -v 25000;", Out::file, "velmor: fatal: out of memory for a line, file l1.kff, line 42", 2, Resu::absent,
     ""},
    // Non-finite and out-of-range values.
    {"nan_cut_off_frequency", "sed -i '8s/.*/NaN/' answers.txt", "", Out::file,
     "velmor: fatal: non-finite value NaN for the cut-off frequency (answer 8), file standard input, line 8", 2,
     Resu::absent, ""},
    {"nan_duration", "sed -i '5s/.*/nan/' answers.txt", "", Out::file,
     "velmor: fatal: non-finite value NaN for the duration (answer 5), file standard input, line 5", 2,
     Resu::absent, ""},
    {"fmax_beyond_single_precision", "sed -i '9s/.*/0.0 1.0E+39/' answers.txt", "", Out::file,
     "velmor: fatal: non-finite value Inf (infinite or too large) for fmax (answer 9), file standard input, line 9",
     2, Resu::absent, ""},
    {"nan_spin_period", "sed -i '47s/4.0000000000000E+00/                NaN/' l1.kff", "", Out::file,
     "velmor: fatal: non-finite value NaN for the spin period, file l1.kff, line 47", 2, Resu::absent, ""},
    {"nan_sample", "sed -i '60s/   0.100000/        NaN/' l1.kff", "", Out::file,
     "velmor: fatal: non-finite value NaN for the X component of a record, file l1.kff, line 60", 2, Resu::cut, ""},
    {"infinite_sample", "sed -i '60s/  -0.057071/       -Inf/' l1.kff", "", Out::file,
     "velmor: fatal: non-finite value -Inf (infinite or too large) for the Y component of a record, file l1.kff, "
     "line 60",
     2, Resu::cut, ""},
    {"sample_beyond_single_precision", "sed -i '60s/   0.089906/    1.0E+39/' l1.kff", "", Out::file,
     "velmor: fatal: non-finite value Inf (infinite or too large) for the Z component of a record, file l1.kff, "
     "line 60",
     2, Resu::cut, ""},
    {"letters_in_a_sample", "sed -i '60s/   0.100000/   0.1x0000/' l1.kff", "", Out::file,
     "velmor: fatal: input conversion error, file l1.kff, line 60", 2, Resu::cut, ""},
    {"calibration_gain_beyond_single_precision", "sed -i '25s/0.500000/1.0E+39 /' cal/ORXTEST_SCM1.cal", "",
     Out::file,
     "velmor: fatal: non-finite value Inf (infinite or too large) for the real gain of a calibration row, file "
     "cal/ORXTEST_SCM1.cal, line 25",
     2, Resu::absent, ""},
    {"negative_calibration_frequency", "sed -i '23s/ 0.010/-0.010/' cal/ORXTEST_SCM1.cal", "", Out::file,
     "velmor: fatal: negative frequency -0.01 in a calibration row, file cal/ORXTEST_SCM1.cal, line 23", 2,
     Resu::absent, ""},
    // A duration too wide for its header field is written as asterisks (the
    // readers take it as not representable) and the run goes on.
    {"duration_too_long_for_the_result_file", "sed -i '5s/.*/1000000.0/' answers.txt", "", Out::file, normal_end, 0,
     Resu::complete, ""},
    // Errors that must point the right way.
    {"calibration_directory_too_long", "sed -i \"2s|.*|$(printf 'd%.0s' $(seq 300))|\" answers.txt", "", Out::file,
     "velmor: fatal: calibration directory of 300 characters is too long (at most 255), file standard input, "
     "line 2",
     2, Resu::absent, ""},
    // A gain of zero at the spin frequency (Y axis: lines 32 to 37), full
    // chain: the field estimate takes the gain as 1e-6, as the spectral
    // division does, instead of dividing by zero into a NaN panel.
    {"zero_gain_at_the_spin_frequency",
     "sed -i '32,37s/-0.250000/ 0.000000/' cal/ORXTEST_SCM1.cal && sed -i '10s/.*/0/' answers.txt", "", Out::file,
     normal_end, 0, Resu::complete, "gain at fs below 1.e-6 V/nT, taken as 1.e-6"},
    // Rows out of order reach fe/2 before their end: accepted, with a word.
    {"calibration_rows_out_of_order", "sed -i -e '26{h;d}' -e '28G' cal/ORXTEST_SCM1.cal", "", Out::file,
     normal_end, 0, Resu::complete, "*** gainant: frequencies of axis 1 not in increasing order from row 6"},
};

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string last_line(const std::string& s) {
    std::string t = s;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    const std::size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Runs `command` with /bin/sh in `dir`, standard output as `out` says; the
// exit status, or 128 + the signal that ended it.
int run_shell(const fs::path& dir, const std::string& command, Out out) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        int fd = -1;
        switch (out) {
            case Out::file: fd = ::open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644); break;
            case Out::null: fd = ::open("/dev/null", O_WRONLY); break;
            case Out::full: fd = ::open("/dev/full", O_WRONLY); break;
            case Out::closed_pipe: {
                int p[2];
                if (::pipe(p) != 0) ::_exit(126);
                ::close(p[0]);
                fd = p[1];
                break;
            }
        }
        if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
        // The run gets the signal dispositions of an ordinary shell.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid) return -1;
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return WEXITSTATUS(st);
}

class Hostiles : public ::testing::TestWithParam<Hostile> {};

TEST_P(Hostiles, EndWithTheirDiagnostic) {
    const Hostile& c = GetParam();
    const fs::path base = fs::temp_directory_path() / ("velmor_hostile_" + std::to_string(::getpid()));
    const fs::path dir = base / c.name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path fixture = fs::path(E2E_CASES) / "level4";
    fs::copy(fixture / "files", dir, fs::copy_options::recursive);
    fs::copy_file(fixture / "answers.txt", dir / "answers.txt");

    if (*c.prepare) {
        ASSERT_EQ(run_shell(dir, c.prepare, Out::null), 0) << "prepare: " << c.prepare;
    }
    // A run that hangs (a FIFO opened for reading or writing) is ended by
    // the time limit and shows as status 124.
    const std::string run = std::string(c.limits) + " exec timeout 60 '" + VELMOR_BIN + "' < answers.txt 2> stderr";
    const int status = run_shell(dir, run, c.out);

    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(last_line(slurp(dir / "stderr")), c.last_stderr_line) << c.name;
    if (*c.stdout_has) {
        EXPECT_NE(slurp(dir / "stdout").find(c.stdout_has), std::string::npos) << c.name;
    }

    const fs::path resu = dir / "velmor.resu";
    switch (c.resu) {
        case Resu::absent: EXPECT_FALSE(fs::exists(resu)) << c.name; break;
        case Resu::complete:
            ASSERT_TRUE(fs::is_regular_file(resu)) << c.name;
            EXPECT_EQ(last_line(slurp(resu)), "END OF FILE") << c.name;
            // Every input of the table is finite: so is every value written.
            for (const char* bad : {"NaN", "Infinity"})
                EXPECT_EQ(slurp(resu).find(bad), std::string::npos) << c.name << ": " << bad << " in velmor.resu";
            break;
        case Resu::cut:
            ASSERT_TRUE(fs::is_regular_file(resu)) << c.name;
            EXPECT_NE(last_line(slurp(resu)), "END OF FILE") << c.name;
            break;
        case Resu::untouched:
            EXPECT_TRUE(fs::exists(resu) && !fs::is_regular_file(resu)) << c.name;
            break;
    }
    fs::remove_all(dir);
    std::error_code ec;
    fs::remove(base, ec);  // the last case leaves it empty
}

// An address-sanitized build reserves far more address space than a memory
// limit of 25 MB allows: the memory row needs the ordinary build.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::vector<Hostile> rows() {
    std::vector<Hostile> v;
    for (const Hostile& c : cases)
        if (!(sanitized() && std::string(c.limits).find("ulimit -v") != std::string::npos)) v.push_back(c);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostiles, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Hostile>& i) { return std::string(i.param.name); });

}  // namespace
