// The whole run after the dialogue: set-up, window loop, processing chain
// and end of run, on an arbitrary L1 file and calibration file. Whatever the
// files hold, the run must end with a stop text or the fatal diagnostic.
//
// Write failures are injected: a 14th number on the answers line, when
// positive, is a file-size limit in bytes for the run (SIGXFSZ ignored), so
// that a write of the result file fails at that byte or at the close. A run
// whose result file could not be written whole must not end normally.
//
// A run that ends normally leaves a result file that reads back: as many
// windows as the run accepted, every panel with nbp points, the last
// window's header and values as the run wrote them, and only finite values
// unless the input held a non-finite or out-of-range number.
//
// Input: the first line holds the answers "year month day hour minute
// seconds duration nbp fdet fc fmin fmax level [limit]" (unreadable ones take
// defaults; nbp is held at 16384, more than the records an input can hold,
// so that the window checks, not the cap, meet a file that ends); then the L1
// file; then, after a line "%%CAL", the calibration file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.hpp"
#include "gainantlib/gainantlib.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "velmor_ORXscmwf/run_state.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace {
rlimit g_fsize{};  // the file-size limit of the process outside the runs
struct sigaction g_xfsz {};  // libFuzzer's handler of SIGXFSZ
int g_stderr = -1;           // standard error while a limit holds (moved to /dev/null)
void restore_fsize() {
    ::setrlimit(RLIMIT_FSIZE, &g_fsize);
    ::sigaction(SIGXFSZ, &g_xfsz, nullptr);
    if (g_stderr >= 0) {
        std::fflush(stderr);
        ::dup2(g_stderr, 2);
        ::close(g_stderr);
        g_stderr = -1;
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::init();
    if (::getrlimit(RLIMIT_FSIZE, &g_fsize) != 0) std::abort();
    fuzz::before_failure = restore_fsize;
    // The run writes velmor.resu in the current directory, so the target
    // moves to a directory of its own: paths given on the command line
    // (inputs, corpus directories, artifact prefix) are made absolute first.
    for (int i = 1; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        std::string prefix;
        if (arg.rfind("-artifact_prefix=", 0) == 0 || arg.rfind("-exact_artifact_path=", 0) == 0) {
            prefix = arg.substr(0, arg.find('=') + 1);
            arg = arg.substr(prefix.size());
        } else if (!arg.empty() && arg[0] == '-') {
            continue;
        }
        if (arg.empty() || arg[0] == '/') continue;
        const std::string abs = prefix + (std::filesystem::current_path() / arg).string();
        (*argv)[i] = strdup(abs.c_str());  // kept for the whole process
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && *tmp) ? tmp : "/tmp";
    dir += "/velmor_fuzz_run_" + std::to_string(static_cast<long>(::getpid()));
    // Directories left by earlier processes that did not get to clean up
    // (a crash, a time limit) are removed when their process is gone.
    {
        std::error_code e;
        const std::filesystem::path parent = std::filesystem::path(dir).parent_path();
        for (const auto& entry : std::filesystem::directory_iterator(parent, e)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("velmor_fuzz_run_", 0) != 0) continue;
            const long pid = std::atol(name.c_str() + 16);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), e);
        }
    }
    static std::string run_dir = dir;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || ::chdir(dir.c_str()) != 0) std::abort();
    std::atexit([] {
        std::error_code e;
        std::filesystem::remove_all(run_dir, e);
    });
    return 0;
}

namespace {

struct Answers {
    int year = 2000, month = 9, day = 24, hour = 15, minute = 10;
    double seconds = 0.0;
    float dur = 0.02f;
    int nbp = 16;
    float fdet = 0.0f, fc = 0.0f, fmin = 0.2f, fmax = 0.0f;
    int level = 1;
    long long limit = 0;  // file-size limit of the run in bytes; 0: none
};

Answers parse_answers(std::string_view line) {
    Answers a;
    const std::string s(line.substr(0, 300));
    std::sscanf(s.c_str(), "%d %d %d %d %d %lf %f %d %f %f %f %f %d %lld", &a.year, &a.month, &a.day, &a.hour,
                &a.minute, &a.seconds, &a.dur, &a.nbp, &a.fdet, &a.fc, &a.fmin, &a.fmax, &a.level, &a.limit);
    // The window arrays are acquired for nbp points: larger ones only cost
    // time, since an input holds far fewer records.
    if (a.nbp > 16384) a.nbp = 16384;
    return a;
}

void write_file(const std::string& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

// True when the text holds a number that is not finite in single precision,
// or could overflow it: "nan", "inf", an exponent from 33 (the files' fill
// value, 1E+31, is below), or a run of more than 32 digits. Such an input may
// give non-finite values; any other must not.
bool holds_extreme_number(std::string_view t) {
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[i])));
        if ((c == 'n' || c == 'i') && i + 2 < t.size()) {
            const std::string w{c, static_cast<char>(std::tolower(static_cast<unsigned char>(t[i + 1]))),
                                static_cast<char>(std::tolower(static_cast<unsigned char>(t[i + 2])))};
            if (w == "nan" || w == "inf") return true;
        }
        if (std::isdigit(static_cast<unsigned char>(t[i]))) {
            size_t j = i;
            while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
            if (j - i > 32) return true;
            // An exponent: a letter e or d (and a sign) before the digits.
            size_t k = i;
            if (k > 0 && (t[k - 1] == '+' || t[k - 1] == '-')) --k;
            if (k > 0 && std::strchr("eEdD", t[k - 1]) && k >= 2 &&
                (std::isdigit(static_cast<unsigned char>(t[k - 2])) || t[k - 2] == '.')) {
                const std::string_view digits = t.substr(i, j - i);
                if (digits.size() > 2 || std::atoi(std::string(digits).c_str()) >= 33) return true;
            }
            i = j;
        }
    }
    return false;
}

// What the run wrote last: the window it accepted last, when the loop ended
// with it (no window missing), else nothing to compare.
struct Written {
    int windows = 0;  // windows accepted
    int nbp = 0;
    bool last_known = false;
    const std::vector<float>* x = nullptr;
    const std::vector<float>* y = nullptr;
    const std::vector<float>* z = nullptr;
    int iano = 0;
    int ih = 0, im = 0, is = 0, ims = 0, imicro = 0;
};

float as_written(float v) {
    static const textfields::Layout e5 = textfields::Layout::parse("(E14.5)");
    const std::string t = textfields::format(e5, v);
    return std::strtof(t.c_str(), nullptr);
}

bool same(float got, float want) { return (std::isnan(got) && std::isnan(want)) || got == want; }

// Reads velmor.resu with rheavelmor and rseqvelmor; any stop or fatal
// condition is a finding (a file holding the end line only is what a run
// without accepted windows leaves). Levels 5 to 7 write window headers only, while the
// file header still gives one panel per window: those files are read with
// no panels.
void read_back(bool panels, const Written& wr, bool finite_input) {
    using textfields::FixedText;
    textfields::TextReader r;
    if (!r.open("velmor.resu")) FUZZ_FAIL();
    // A run that accepted no window writes the end line only.
    {
        std::string_view first, second;
        if (!r.next_line(first)) FUZZ_FAIL();
        if (first == "END OF FILE") {
            if (r.next_line(second)) FUZZ_FAIL();
            return;
        }
        r.backspace();
    }
    int ikds, scnum, iday, imonth, iyear, ih, im, is, nbp, nlis, nbpan = 0, nbseq;
    float dur, fdet, fc, fmin, fmax, fe, fspin, ang1, ang2;
    FixedText title(255), project(32), experiment(32), scid(32), fieldnat(32), pathn1(255), pathcal(255);
    FixedText bitrate(32);
    int iselpa[7];
    std::vector<float> val;
    std::vector<FixedText> titles(1, FixedText(64));
    int ncurv[1], npts[1], istep[1];
    float dtres[1];
    textfields::ProcessExit how{};
    const bool ok = fuzz::guarded(
        [&] {
            rwvelmorlib::rheavelmor(r, ikds, title, project, experiment, scid, scnum, fieldnat, pathn1, pathcal,
                                    iday, imonth, iyear, ih, im, is, dur, nbp, fdet, nlis, fc, fmin, fmax, iselpa,
                                    nbpan, nbseq, bitrate, fe, fspin, ang1, ang2);
            if (panels && nbpan != 1) FUZZ_FAIL();  // one level, one panel
            int windows = 0;
            for (int iseq = 1;; ++iseq) {
                int njul, ims, imicro, igap, iano, ieof = -1;
                val.assign(3 * static_cast<size_t>(std::max(nbp, 1)), 0.0f);
                rwvelmorlib::rseqvelmor(r, iseq, njul, iday, imonth, iyear, ih, im, is, ims, imicro, val, 1,
                                        panels ? nbpan : 0, titles, ncurv, npts, dtres, istep, igap, iano, ieof);
                if (ieof != 0) break;
                ++windows;
                if (panels && (npts[0] != wr.nbp || ncurv[0] != 3)) FUZZ_FAIL();
                if (finite_input && panels) {
                    for (float v : val)
                        if (!std::isfinite(v)) {
                            std::fprintf(stderr, "non-finite value in window %d from a finite input\n", iseq);
                            FUZZ_FAIL();
                        }
                }
                // The last window as the run left it.
                if (wr.last_known && iseq == wr.windows) {
                    if (iano != wr.iano || ih != wr.ih || im != wr.im || is != wr.is || ims != wr.ims ||
                        imicro != wr.imicro)
                        FUZZ_FAIL();
                    if (panels) {
                        for (int i = 0; i < wr.nbp; ++i) {
                            const size_t k = static_cast<size_t>(i);
                            if (!same(val[3 * k], as_written((*wr.x)[k])) ||
                                !same(val[3 * k + 1], as_written((*wr.y)[k])) ||
                                !same(val[3 * k + 2], as_written((*wr.z)[k])))
                                FUZZ_FAIL();
                        }
                    }
                }
            }
            if (windows != wr.windows) FUZZ_FAIL();
        },
        how);
    if (!ok) {
        std::fprintf(stderr, "velmor.resu of a normal run cannot be read back: %s\n", how.message.c_str());
        FUZZ_FAIL();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest;
    const Answers a = parse_answers(fuzz::first_line(fuzz::as_text(data, size), rest));
    std::string_view l1 = rest, cal;
    const size_t m = rest.find("\n%%CAL\n");
    if (m != std::string_view::npos) {
        l1 = rest.substr(0, m + 1);
        cal = rest.substr(m + 7);
    }

    // The calibration directory changes from one input to the next, so that
    // gainant loads the file of this input and not the tables of the last.
    // Alternating between two names is not enough: an input that stops
    // before the calibration leaves the tables of the one before it.
    static unsigned long count = 0;
    std::error_code rm;
    std::filesystem::remove_all("cal_" + std::to_string(count), rm);
    ++count;
    const std::string caldir = "cal_" + std::to_string(count);
    std::filesystem::create_directories(caldir, rm);
    write_file("l1.kff", l1);
    // Every name the header could build is not known beforehand: the file
    // is written under the name the header of the seeds builds, and the
    // run with another name meets the missing-file stop.
    write_file(caldir + "/ORXTEST_SCM1.cal", cal);

    rwvelmorlib::reset_wspavelmor();
    auto rs = std::make_unique<velmor::RunState>();
    velmor::Answers& ans = rs->answers;
    ans.pathn1 = "l1.kff";
    ans.pathcal = caldir;
    ans.donpos = {a.year, a.month, a.day, a.hour, a.minute};
    ans.donposd = a.seconds;
    ans.dur = a.dur;
    ans.nbp = a.nbp;
    ans.fdet = a.fdet;
    ans.fc = a.fc;
    ans.fmin = a.fmin;
    ans.fmax = a.fmax;
    ans.level = a.level;
    if (a.level >= 1 && a.level <= 6) rs->consts.iselpa[static_cast<size_t>(a.level - 1)] = 1;
    else if (a.level < 1) rs->consts.iselpa[5] = 1;

    // The limit counts from the start of the file the run creates.
    std::remove("velmor.resu");
    const bool limited = a.limit > 0;
    if (limited) {
        // A write past the limit fails with EFBIG instead of raising SIGXFSZ
        // (which libFuzzer takes for a finding).
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ign, &g_xfsz);
        // Standard error of a fuzzing campaign is a log file, which the limit
        // would hit first: it goes to /dev/null while the limit holds.
        std::fflush(stderr);
        g_stderr = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        if (g_stderr < 0 || null < 0 || ::dup2(null, 2) < 0) std::abort();
        ::close(null);
        rlimit lim = g_fsize;
        lim.rlim_cur = static_cast<rlim_t>(a.limit);
        if (g_fsize.rlim_max != RLIM_INFINITY && lim.rlim_cur > g_fsize.rlim_max) lim.rlim_cur = g_fsize.rlim_max;
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) std::abort();
    }
    textfields::ProcessExit how{};
    // The last window's values are kept before the end of run releases them.
    std::vector<float> last_x, last_y, last_z;
    bool returned = fuzz::guarded([&] { if (velmor::set_up(*rs)) velmor::window_loop(*rs); }, how);
    if (returned) {
        last_x = rs->w.xfo;
        last_y = rs->w.yfo;
        last_z = rs->w.zfo;
        // The end of run gives its status line, the run's last.
        fuzz::guarded([&] { how = {0, std::string(velmor::end_of_run(*rs))}; }, how);
    }
    // Closing what a stopped run left open reports nothing new.
    fuzz::guarded([&] { rs->resu.close(); });
    rs->l1.close();
    if (limited) restore_fsize();
    const bool normal = how.status == 0 && how.message == velmor::status_text(0) && rs->ierr == 0;
    // A write failure is reported as such, after exactly the bytes the limit allows.
    // (By its beginning: texts from the input, a record format for one, may
    // hold the same words.)
    if (how.status != 0 && how.message.rfind("velmor: fatal: write failure (", 0) == 0) {
        if (!limited) {
            std::fprintf(stderr, "write failure without a limit: %s\n", how.message.c_str());
            FUZZ_FAIL();
        }
        std::error_code ec;
        const auto size = std::filesystem::file_size("velmor.resu", ec);
        if (ec || size != static_cast<std::uintmax_t>(a.limit)) {
            std::fprintf(stderr, "write failure with %llu bytes written under a limit of %lld: %s\n",
                         static_cast<unsigned long long>(size), a.limit, how.message.c_str());
            FUZZ_FAIL();
        }
    }
    // A run that ended normally leaves a result file that its own reader
    // reads back to the end (under a limit too: then it fitted).
    if (normal) {
        Written wr;
        wr.windows = rs->win.iseq;
        wr.nbp = rs->answers.nbp;
        wr.last_known = rs->win.nmiss == 0 && rs->win.iseq >= 1;
        wr.x = &last_x;
        wr.y = &last_y;
        wr.z = &last_z;
        if (last_x.size() < static_cast<size_t>(wr.nbp)) FUZZ_FAIL();
        wr.iano = rs->win.iano;
        wr.ih = rs->win.dtf.ih;
        wr.im = rs->win.dtf.im;
        wr.is = rs->win.dtf.is;
        wr.ims = rs->win.start.ims;
        wr.imicro = rs->win.start.imicro;
        read_back(a.level <= 6, wr, !holds_extreme_number(fuzz::as_text(data, size)));
    }
    return 0;
}
