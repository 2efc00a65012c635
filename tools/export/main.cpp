// velmor_export [-o OUT.nc] [--deflate N] [--force] RESULT_FILE
// velmor_export --continuous RESULT_A RESULT_B -o OUT.nc [--deflate N] [--force]
// Writes a result file, or two runs stitched into one series, as a netCDF-4
// dataset (layout: tools/export/README.md).
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "continuous.hpp"
#include "dataset.hpp"
#include "resu_input.hpp"

namespace {

constexpr const char* usage =
    "usage: velmor_export [-o OUT.nc] [--deflate N] [--force] RESULT_FILE\n"
    "       velmor_export --continuous RESULT_A RESULT_B -o OUT.nc [--deflate N] [--force]\n"
    "  writes RESULT_FILE (a velmor.resu) as a netCDF-4 dataset, by default RESULT_FILE.nc\n"
    "  --continuous   two runs of one L1 file and answers whose windows are offset by half a\n"
    "                 window, stitched into one series without the windows' apodised ends\n"
    "  -o OUT.nc      output path\n"
    "  --deflate N    deflate level 0 to 9 of the data variables (default 0: noisy samples\n"
    "                 shrink by under a tenth for twice the time)\n"
    "  --force        replace an existing output (a regular file that is not an input)\n";

// The temporary output, removed if the process is interrupted.
char g_tmp[4096] = {0};

extern "C" void on_signal(int sig) {
    if (g_tmp[0]) unlink(g_tmp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

[[noreturn]] void usage_error(const std::string& what) {
    std::cerr << "velmor_export: " << what << "\n" << usage;
    std::exit(2);
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Whether --force may replace the existing output: only a regular file (not a
// device, directory or link, which the rename would turn into a plain file)
// that is none of the inputs (hard links and other names of an input included).
bool replaceable(const std::string& output, const std::vector<std::string>& inputs, std::string& error) {
    struct stat out;
    if (lstat(output.c_str(), &out) != 0) return true;
    if (!S_ISREG(out.st_mode)) {
        error = output + " is not a regular file (--force replaces only a regular file)";
        return false;
    }
    for (const std::string& in : inputs) {
        struct stat st;
        if (stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
            error = output + " is an input of this export (--force never replaces an input)";
            return false;
        }
    }
    return true;
}

// Export time: SOURCE_DATE_EPOCH when set (reproducible files), else now.
std::int64_t export_time() {
    if (const char* e = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        const long long v = std::strtoll(e, &end, 10);
        if (end != e && *end == '\0') return v;
    }
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Removes the temporary output and writes the error line.
int fail_with(const std::string& tmp, const std::string& msg) {
    unlink(tmp.c_str());
    g_tmp[0] = 0;
    std::cerr << "velmor_export: " << msg << "\n";
    return 1;
}

// Moves the complete temporary file to the output; never replaces an
// existing output without --force (link() refuses an existing name).
bool publish(const std::string& tmp, const std::string& output, bool force, std::string& error) {
    if (force) {
        if (std::rename(tmp.c_str(), output.c_str()) != 0) {
            error = output + ": cannot be written";
            return false;
        }
    } else {
        if (link(tmp.c_str(), output.c_str()) != 0) {
            error = output + (exists(output) ? " exists (use --force to replace it)" : ": cannot be written");
            return false;
        }
        unlink(tmp.c_str());
    }
    g_tmp[0] = 0;
    return true;
}

// --continuous: the two runs stitched into one series.
int stitch(const std::string& a, const std::string& b, const std::string& output, const std::string& tmp,
           int deflate, bool force, const std::string& command) {
    using namespace velmor_export;
    std::optional<Dataset> ds;
    StitchSummary sum;
    try {
        Stitcher st(a, b);
        ds.emplace(tmp, deflate, true);
        sum = st.run(*ds);
        ds->set_runs({RunRow{a, st.header(0), sum.windows[0], sum.samples_taken[0]},
                      RunRow{b, st.header(1), sum.windows[1], sum.samples_taken[1]}});
        ds->finish(st.header(0), Provenance{a, command, export_time()});
    } catch (const StitchInputError& e) {
        if (ds) ds->abandon();
        return fail_with(tmp, e.path + (e.line > 0 ? ":" + std::to_string(e.line) : std::string()) + ": " +
                                  e.what());
    } catch (const MismatchError& e) {
        if (ds) ds->abandon();
        return fail_with(tmp, e.what());
    } catch (const OutputError& e) {
        if (ds) ds->abandon();
        return fail_with(tmp, output + ": " + e.what());
    } catch (const std::bad_alloc&) {
        if (ds) ds->abandon();
        return fail_with(tmp, "out of memory");
    }
    std::string error;
    if (!publish(tmp, output, force, error)) return fail_with(tmp, error);
    if (sum.fill_samples > 0)
        std::cerr << "velmor_export: " << sum.fill_samples << " sample(s) in " << sum.fill_stretches
                  << " stretch(es) are fill values: neither run has a sample there outside a window's apodised "
                     "ends (window_run -1)\n";
    if (sum.holes > 0)
        std::cerr << "velmor_export: " << sum.holes << " hole(s) in time where neither run has a window\n";
    std::string vars;
    for (const std::string& v : ds->variables()) vars += (vars.empty() ? "" : ", ") + v;
    std::cout << "velmor_export: wrote " << output << ": " << sum.samples << " sample(s) stitched from "
              << sum.windows[0] << " + " << sum.windows[1] << " window(s)"
              << (vars.empty() ? std::string() : ", " + vars) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmor_export;
    std::string output;
    std::vector<std::string> inputs;
    // Measured on six hours at 128 Hz: deflate 1 to 4 with shuffle makes the samples 8 to 9 % smaller and the
    // export twice as slow; the time coordinate (always compressed) is where the size goes.
    int deflate = 0;
    bool force = false, continuous = false;
    std::string command = "velmor_export";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        command += " " + a;
        if (a == "-h" || a == "--help") {
            std::cout << usage;
            return 0;
        } else if (a == "-o" || a == "--deflate") {
            if (i + 1 >= argc) usage_error(a + " needs a value");
            const std::string v = argv[++i];
            command += " " + v;
            if (a == "-o") {
                output = v;
            } else {
                if (v.size() != 1 || v[0] < '0' || v[0] > '9') usage_error("--deflate takes 0 to 9, not " + v);
                deflate = v[0] - '0';
            }
        } else if (a == "--force") {
            force = true;
        } else if (a == "--continuous") {
            continuous = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            usage_error("unknown option " + a);
        } else {
            inputs.push_back(a);
        }
    }
    if (continuous) {
        if (inputs.size() != 2) usage_error("--continuous takes two result files");
        if (output.empty()) usage_error("--continuous needs -o OUT.nc");
    } else {
        if (inputs.empty()) usage_error("no result file given");
        if (inputs.size() > 1) usage_error("one result file only");
        if (output.empty()) output = inputs[0] + ".nc";
    }
    const std::string input = inputs[0];

    if (!force && exists(output)) {
        std::cerr << "velmor_export: " << output << " exists (use --force to replace it)\n";
        return 1;
    }
    if (std::string error; force && !replaceable(output, inputs, error)) {
        std::cerr << "velmor_export: " << error << "\n";
        return 1;
    }

    // Temporary file in the output's directory, so that the final rename stays on one file system.
    const std::size_t slash = output.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : output.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    std::string tmp = dir + "/." + base + ".XXXXXX";
    if (tmp.size() >= sizeof g_tmp) {
        std::cerr << "velmor_export: " << output << ": path too long\n";
        return 1;
    }
    std::vector<char> tmpl(tmp.begin(), tmp.end());
    tmpl.push_back('\0');
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        std::cerr << "velmor_export: cannot create a file in " << dir << "\n";
        return 1;
    }
    // mkstemp makes the file private; the dataset gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    tmp = tmpl.data();
    std::snprintf(g_tmp, sizeof g_tmp, "%s", tmp.c_str());
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_signal);

    auto fail = [&](const std::string& msg) {
        unlink(tmp.c_str());
        g_tmp[0] = 0;
        std::cerr << "velmor_export: " << msg << "\n";
        return 1;
    };

    if (continuous) return stitch(inputs[0], inputs[1], output, tmp, deflate, force, command);

    std::optional<Header> header;
    long long nopanel = 0, gaps = 0;
    std::optional<Dataset> ds;
    try {
        ResuInput in(input);
        ds.emplace(tmp, deflate);
        Header h;
        if (in.read_header(h)) header = h;
        Window w;
        while (header && in.next_window(w)) {
            if (w.panels.empty()) ++nopanel;
            if (w.gap != 0) ++gaps;
            ds->add_window(w);
        }
        ds->finish(header, Provenance{input, command, export_time()});
    } catch (const InputError& e) {
        if (ds) ds->abandon();
        return fail(input + (e.line > 0 ? ":" + std::to_string(e.line) : std::string()) + ": " + e.what());
    } catch (const OutputError& e) {
        if (ds) ds->abandon();
        return fail(output + ": " + e.what());
    } catch (const std::bad_alloc&) {
        if (ds) ds->abandon();
        return fail(input + ": out of memory");
    }

    // Never replace an existing output without --force: link() refuses an existing name.
    if (force) {
        if (std::rename(tmp.c_str(), output.c_str()) != 0) return fail(output + ": cannot be written");
    } else {
        if (link(tmp.c_str(), output.c_str()) != 0)
            return fail(output + (exists(output) ? " exists (use --force to replace it)" : ": cannot be written"));
        unlink(tmp.c_str());
    }
    g_tmp[0] = 0;

    if (!header) {
        std::cerr << "velmor_export: " << input << ": no header and no window in the file\n";
    } else if (ds->windows() == 0) {
        std::cerr << "velmor_export: " << input << ": no window in the file\n";
    } else if (ds->samples() == 0) {
        std::cerr << "velmor_export: " << input
                  << ": no panel in the file: the dataset holds the window table and no samples\n";
    } else if (nopanel > 0) {
        std::cerr << "velmor_export: " << input << ": " << nopanel << " window(s) without panel\n";
    }
    if (gaps > 0)
        std::cerr << "velmor_export: " << input << ": " << gaps
                  << " window(s) follow a gap or a step back in time (see window_gap)\n";
    std::string vars;
    for (const std::string& v : ds->variables()) vars += (vars.empty() ? "" : ", ") + v;
    std::cout << "velmor_export: wrote " << output << ": " << ds->windows() << " window(s), " << ds->samples()
              << " sample(s)" << (vars.empty() ? std::string() : ", " + vars) << "\n";
    return 0;
}
