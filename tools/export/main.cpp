// velmor_export [--format nc|cdf] [-o OUT.nc|DIR/] [--deflate N] [--meta FILE] [--data-version N]
//               [--time-of-day] [--force] RESULT_FILE
// velmor_export --continuous RESULT_A RESULT_B -o OUT.nc|DIR/ [options as above]
// Writes a result file, or two runs stitched into one series, as a netCDF-4
// dataset or an ISTP CDF file (layout: tools/export/README.md).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "datasetlib/dataset.hpp"
#include "dataset.hpp"
#include "utilitylib/command.hpp"

namespace {

constexpr const char* usage =
    "usage: velmor_export [--format nc|cdf] [-o OUT.nc|DIR/] [--deflate N] [--meta FILE] [--data-version N]\n"
    "                     [--time-of-day] [--force] RESULT_FILE\n"
    "       velmor_export --continuous RESULT_A RESULT_B -o OUT.nc|DIR/ [options as above]\n"
    "       velmor_export --check [--meta FILE]\n"
    "  writes RESULT_FILE (a velmor.resu) as a netCDF-4 dataset, by default RESULT_FILE.nc\n"
    "  --format cdf   an ISTP CDF file (version 3) instead, by default RESULT_FILE.cdf; an output\n"
    "                 named *.cdf is written so without it\n"
    "  --continuous   two runs of one L1 file and answers whose windows are offset by half a\n"
    "                 window, stitched into one series without the windows' apodised ends\n"
    "  -o OUT.nc      output path; DIR/ (a directory): DIR/<product name>.nc (.cdf), the product\n"
    "                 name <Logical_source>_<yyyymmdd>_v<NN> of the data's first time and version\n"
    "  --deflate N    deflate level 0 to 9 of the data variables (default 0: noisy samples\n"
    "                 shrink by under a tenth for twice the time); GZIP of CDF\n"
    "  --meta FILE    the values only the user knows, \"KEY = value\" lines: PI_name,\n"
    "                 PI_affiliation, Mission_group, Acknowledgement, Rules_of_use, Data_version,\n"
    "                 Logical_source\n"
    "  --data-version N  the data's version, 1 to 99 (Data_version; default 1)\n"
    "  --time-of-day  the product name holds the time of day after the date (<yyyymmddhhmmss>)\n"
    "  --force        replace an existing output (a regular file that is not an input)\n"
    "  --check        only check the metadata file and SOURCE_DATE_EPOCH, as an export\n"
    "                 would first (exit 0, or 1 after the line saying what is wrong)\n"
    "  --help         this text\n"
    "  --version      the version\n";

// The temporary output, removed if the process is interrupted.
char g_tmp[4096] = {0};
volatile std::sig_atomic_t g_publishing = 0;   // the complete output is being moved into place
// The line a file-size limit ends a netCDF export with, made before the export
// starts (the handler may only write it).
char g_too_large[4200] = {0};
std::size_t g_too_large_size = 0;

extern "C" void on_signal(int sig) {
    if (g_publishing) return;   // the output is complete: it is published, the export ends normally
    if (g_tmp[0]) unlink(g_tmp);
    // Beyond a file-size limit: the export fails as for a full disk, the
    // temporary file removed, with the line the CDF face's failed write gives.
    if (sig == SIGXFSZ && g_too_large_size) {
        (void)!write(STDERR_FILENO, g_too_large, g_too_large_size);
        _exit(1);
    }
    // Ctrl-C: one line and the status a shell gives it; the others end the
    // process by their signal, as whoever sent them expects.
    if (sig == SIGINT) {
        static const char line[] = "velmor_export: interrupted\n";
        (void)!write(STDERR_FILENO, line, sizeof line - 1);
        _exit(130);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

[[noreturn]] void usage_error(const std::string& what) { utilitylib::usage_error("velmor_export", what); }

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
    // From here the work is done: a signal now must neither remove the file
    // being published nor say the export was interrupted.
    g_publishing = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (force) {
        if (std::rename(tmp.c_str(), output.c_str()) != 0) {
            error = output + ": cannot be written";
            g_publishing = 0;
            return false;
        }
    } else {
        if (link(tmp.c_str(), output.c_str()) != 0) {
            error = output + (exists(output) ? " exists (use --force to replace it)" : ": cannot be written");
            g_publishing = 0;
            return false;
        }
        unlink(tmp.c_str());
    }
    g_tmp[0] = 0;
    return true;
}

// Builds the dataset (one file, or two runs stitched), writes it to the
// temporary file and publishes it; 0, or 1 after the error line.
// The output named in a directory: DIR/<product name>.nc (.cdf); its
// Logical_file_id is that name.
struct Named {
    bool to_directory = false;
    bool time_of_day = false;
};

int export_one(const std::vector<std::string>& inputs, bool continuous, bool cdf, std::string output,
               const std::string& tmp, int deflate, bool force, const std::string& command,
               const datasetlib::Metadata& meta, std::int64_t now, int version, Named named) {
    using namespace velmor_export;
    const std::string& input = inputs[0];
    datasetlib::Dataset ds;
    std::vector<std::string> cdf_warnings;
    try {
        std::string id = output.substr(output.rfind('/') + 1);
        if (const std::size_t dot = id.rfind('.'); dot != std::string::npos && dot > 0) id.erase(dot);
        const datasetlib::Provenance prov{command, now, id, meta, version};
        // In a directory: the product name, from the dataset built (the
        // global attributes are written last, at finish, in both formats);
        // an error line, or empty.
        auto name_it = [&]() -> std::string {
            if (!named.to_directory) return {};
            const std::string name = datasetlib::product_name(ds, named.time_of_day);
            if (name.empty()) return input + ": no time in the file to name the product by (give -o OUT.nc)";
            output += name + (cdf ? ".cdf" : ".nc");
            for (datasetlib::Attribute& a : ds.attributes)
                if (a.name == "Logical_file_id") a.text = name;
            std::string error;
            if (!force && exists(output)) return output + " exists (use --force to replace it)";
            if (force && !replaceable(output, inputs, error)) return error;
            return {};
        };
        if (cdf) {
            // Written as it is read too, each block of samples appended to the file.
            datasetlib::CdfStream out(tmp, cdf_options(deflate));
            ds = continuous ? datasetlib::build_continuous(inputs[0], inputs[1], prov, {}, out)
                            : datasetlib::build(input, prov, {}, out);
            if (const std::string e = name_it(); !e.empty()) return fail_with(tmp, e);
            cdf_warnings = out.finish(ds);
        } else {
            // Written as it is read, block by block of samples.
            NetcdfStream out(tmp, deflate);
            ds = continuous ? datasetlib::build_continuous(inputs[0], inputs[1], prov, {}, out)
                            : datasetlib::build(input, prov, {}, out);
            if (const std::string e = name_it(); !e.empty()) return fail_with(tmp, e);
            out.finish(ds);
        }
    } catch (const datasetlib::ResuError& e) {
        return fail_with(tmp, e.where_what());
    } catch (const datasetlib::MismatchError& e) {
        return fail_with(tmp, e.what());
    } catch (const OutputError& e) {
        return fail_with(tmp, output + ": " + e.what());
    } catch (const cdflib::Error& e) {
        return fail_with(tmp, output + ": " + e.what());
    } catch (const std::bad_alloc&) {
        return fail_with(tmp, continuous ? std::string("out of memory") : input + ": out of memory");
    }
    std::string error;
    if (!publish(tmp, output, force, error)) return fail_with(tmp, error);

    if (continuous) {
        const datasetlib::Counts& c = ds.counts;
        for (const std::string& w : ds.warnings) std::cerr << "velmor_export: " << w << "\n";
        for (const std::string& w : cdf_warnings) std::cerr << "velmor_export: " << output << ": " << w << "\n";
        std::string vars;
        for (const std::string& v : ds.data_variables()) vars += (vars.empty() ? "" : ", ") + v;
        if (c.fill_samples > 0)
            std::cerr << "velmor_export: " << c.fill_samples << " sample(s) in " << c.fill_stretches
                      << " stretch(es) are fill values: neither run has a sample there outside a window's apodised "
                         "ends (window_run -1)\n";
        if (c.holes > 0) std::cerr << "velmor_export: " << c.holes << " hole(s) in time where neither run has a window\n";
        std::cout << "velmor_export: wrote " << output << ": " << c.samples << " sample(s) stitched from "
                  << c.run_windows[0] << " + " << c.run_windows[1] << " window(s)"
                  << (vars.empty() ? std::string() : ", " + vars) << "\n";
        return 0;
    }
    report_single(ds, input, output, cdf_warnings, std::cout, std::cerr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmor_export;
    utilitylib::standard_options(argc, argv, "velmor_export", usage);
    // From the start: Ctrl-C before the temporary file exists ends in the same line.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_signal);
    std::string output;
    std::vector<std::string> inputs;
    // Measured on six hours at 128 Hz: deflate 1 to 4 with shuffle makes the samples 8 to 9 % smaller and the
    // export twice as slow; the time coordinate (always compressed) is where the size goes.
    int deflate = 0;
    int version = 0;
    Named named;
    bool force = false, continuous = false, check = false;
    std::string format;
    std::string meta_path;
    std::string command = "velmor_export";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        command += " " + a;
        if (a == "-h" || a == "--help") {
            std::cout << usage;
            return 0;
        } else if (a == "-o" || a == "--deflate" || a == "--meta" || a == "--format" || a == "--data-version") {
            if (i + 1 >= argc) usage_error(a + " needs a value");
            const std::string v = argv[++i];
            command += " " + v;
            if (a == "-o") {
                output = v;
            } else if (a == "--meta") {
                meta_path = v;
            } else if (a == "--format") {
                if (v != "nc" && v != "cdf") usage_error("--format takes nc or cdf, not " + v);
                format = v;
            } else if (a == "--data-version") {
                if (v.empty() || v.size() > 2 || v.find_first_not_of("0123456789") != std::string::npos ||
                    std::atoi(v.c_str()) < 1)
                    usage_error("--data-version takes 1 to 99, not " + v);
                version = std::atoi(v.c_str());
            } else {
                if (v.size() != 1 || v[0] < '0' || v[0] > '9') usage_error("--deflate takes 0 to 9, not " + v);
                deflate = v[0] - '0';
            }
        } else if (a == "--force") {
            force = true;
        } else if (a == "--time-of-day") {
            named.time_of_day = true;
        } else if (a == "--continuous") {
            continuous = true;
        } else if (a == "--check") {
            check = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            usage_error("unknown option " + a);
        } else {
            inputs.push_back(a);
        }
    }
    // Without --format, an output named *.cdf is a CDF file.
    if (format.empty()) format = output.size() > 4 && output.ends_with(".cdf") ? "cdf" : "nc";
    const bool cdf = format == "cdf";
    // Beyond a file-size limit a CDF write fails (EFBIG) instead of the signal ending the process: the
    // export then says so and removes its temporary file, as for a full disk. HDF5 does not come back
    // from that failure, so a netCDF export ends in the signal's handler instead, saying the same.
    std::signal(SIGXFSZ, cdf ? SIG_IGN : on_signal);
    if (check && !inputs.empty()) usage_error("--check takes no result file");
    if (continuous) {
        if (inputs.size() != 2) usage_error("--continuous takes two result files");
        if (output.empty()) usage_error("--continuous needs -o OUT.nc");
    } else if (!check) {
        if (inputs.empty()) usage_error("no result file given");
        if (inputs.size() > 1) usage_error("one result file only");
        if (output.empty()) output = inputs[0] + (cdf ? ".cdf" : ".nc");
    }
    // What can be refused is refused before anything is read or written.
    datasetlib::Metadata meta;
    std::int64_t now = 0;
    try {
        now = datasetlib::generation_time();
        if (!meta_path.empty()) meta = datasetlib::read_metadata(meta_path);
        version = datasetlib::data_version(meta, version);
    } catch (const datasetlib::MetadataError& e) {
        std::cerr << "velmor_export: " << e.what() << "\n";
        return 1;
    }
    if (check) return 0;
    // -o DIR/: the name comes from the dataset. (An existing directory named
    // without the slash stays an output that is refused: no file is put in
    // a directory unless asked.)
    struct stat dir_st;
    if (!output.empty() && output.back() == '/') {
        named.to_directory = true;
        if (stat(output.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode)) {
            std::cerr << "velmor_export: " << output << " is no directory\n";
            return 1;
        }
    }

    if (!named.to_directory && !force && exists(output)) {
        std::cerr << "velmor_export: " << output << " exists (use --force to replace it)\n";
        return 1;
    }
    if (std::string error; !named.to_directory && force && !replaceable(output, inputs, error)) {
        std::cerr << "velmor_export: " << error << "\n";
        return 1;
    }

    // Temporary file in the output's directory, so that the final rename stays on one file system.
    const std::size_t slash = output.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : output.substr(0, slash == 0 ? 1 : slash);
    // (Named in a directory: the temporary is named after the usual output, velmor.nc or velmor.cdf.)
    const std::string base = slash == std::string::npos ? output
                             : named.to_directory        ? std::string(cdf ? "velmor.cdf" : "velmor.nc")
                                                         : output.substr(slash + 1);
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
    const int n = std::snprintf(g_too_large, sizeof g_too_large, "velmor_export: %s: File too large\n", output.c_str());
    g_too_large_size = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof g_too_large - 1) : 0;
    return export_one(inputs, continuous, cdf, output, tmp, deflate, force, command, meta, now, version, named);
}
