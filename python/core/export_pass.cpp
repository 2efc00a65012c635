/*
 * Writes a netCDF file alongside a calibration run, fed window by window. The constructor checks
 * the request and opens a temporary file beside the output, window passes results to the builder,
 * which streams into that file, and conclude completes it and renames it into place. A failure is
 * kept as an error line in the shared State: later windows are then ignored and conclude reports
 * it. Until the rename the output's name is untouched.
 */
#include "export_pass.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <sstream>
#include <vector>

#include "datasetlib/dataset.hpp"
#include "export/dataset.hpp"
#include "velmor_ORXscmwf/dataset_sink.hpp"

namespace velmor_py {

struct ExportPass::State {
    ExportAsked asked;
    std::string tmp;
    datasetlib::Metadata meta;
    std::int64_t now = 0;
    int version = 1;
    std::unique_ptr<velmor_export::NetcdfStream> out;
    std::unique_ptr<velmor::DatasetSink> dataset;
    std::string error;   // the export's error line, without "velmor_export: "
    bool to_directory = false;   // output DIR/: the product's name from the dataset

    // What velmor_export's --force may replace: a regular file (or none)
    // that is not the input.
    std::string replace_refusal() const {
        struct stat out_st;
        // lstat does not follow a symbolic link, so a link as output is refused as not a regular
        // file.
        if (::lstat(asked.output.c_str(), &out_st) != 0) return {};
        if (!S_ISREG(out_st.st_mode))
            return asked.output + " is not a regular file (--force replaces only a regular file)";
        struct stat in_st;
        // Device and inode are compared rather than paths, which also catches a hard link or
        // another spelling of the input's path.
        if (::stat(asked.input.c_str(), &in_st) == 0 && in_st.st_dev == out_st.st_dev &&
            in_st.st_ino == out_st.st_ino)
            return asked.output + " is an input of this export (--force never replaces an input)";
        return {};
    }

    // The writer and the builder let go, the temporary file removed.
    void drop() {
        // The builder goes first, since it was given a plain pointer to the stream in out. A
        // second drop does nothing, as both pointers and tmp are then empty.
        dataset.reset();
        out.reset();
        if (!tmp.empty()) ::unlink(tmp.c_str());
        tmp.clear();
    }

    // The export's own error lines for what the build or the writer throws.
    template <class F>
    void guarded(F&& f) {
        try {
            f();
        } catch (const datasetlib::ResuError& e) {
            error = e.where_what();
        } catch (const datasetlib::MismatchError& e) {
            error = e.what();
        } catch (const velmor_export::OutputError& e) {
            error = asked.output + ": " + e.what();
        } catch (const std::bad_alloc&) {
            error = asked.input + ": out of memory";
        } catch (const std::exception& e) {
            error = asked.output + ": " + e.what();
        }
        // f may also set error itself without throwing, as the lambda in conclude does; either way
        // the partial file is removed here.
        if (!error.empty()) drop();
    }
};

ExportPass::ExportPass(const ExportAsked& asked) : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.asked = asked;
    // As velmor_export: the metadata and the date first, then the output's
    // replacement, then its temporary file in the output's directory.
    try {
        s.now = datasetlib::generation_time();
        if (!asked.meta.empty()) s.meta = datasetlib::read_metadata(asked.meta);
        s.version = datasetlib::data_version(s.meta, asked.data_version);
    } catch (const datasetlib::MetadataError& e) {
        s.error = e.what();
        return;
    }
    s.to_directory = !asked.output.empty() && asked.output.back() == '/';
    if (s.to_directory) {
        struct stat dir_st;
        if (::stat(asked.output.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode)) {
            s.error = asked.output + " is no directory";
            return;
        }
    } else if (s.error = s.replace_refusal(); !s.error.empty()) {
        return;
    }
    const std::size_t slash = asked.output.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : asked.output.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? asked.output
                             : s.to_directory            ? std::string("velmor_export")
                                                         : asked.output.substr(slash + 1);
    // The temporary file sits in the output's directory so that the rename stays within one file
    // system: a/b.nc gives a/.b.nc.XXXXXX, and out/ gives out/.velmor_export.XXXXXX.
    std::string tmpl = dir + "/." + base + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        s.error = "cannot create a file in " + dir;
        return;
    }
    // mkstemp creates the file with mode 0600. umask tells the old mask only while setting a new
    // one, so it is set and put back, and the file gets the mode of an ordinary creation: 0644
    // under a mask of 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    s.tmp = tmpl;
    s.guarded([&] {
        s.out = std::make_unique<velmor_export::NetcdfStream>(s.tmp, 0);
        s.dataset = std::make_unique<velmor::DatasetSink>(
            datasetlib::RunOptions{.as_written = true, .sink = s.out.get()});
    });
}

ExportPass::~ExportPass() {
    if (s_) s_->drop();
}

void ExportPass::window(const velmor::WindowResult& w) {
    State& s = *s_;
    if (!s.error.empty() || !s.dataset) return;
    s.guarded([&] { s.dataset->window(w); });
}

// Returns -1 with nothing logged when run_normal or ended_ is false, 0 when the file is in place,
// and 1 when there is an error line for log_fd.
int ExportPass::conclude(bool run_normal, int log_fd) {
    State& s = *s_;
    if (!run_normal || !ended_) {
        s.drop();
        return -1;
    }
    std::ostringstream log;
    datasetlib::Dataset ds;
    if (s.error.empty() && s.dataset) {
        s.guarded([&] {
            // Without a slash rfind gives npos, and npos + 1 is 0, so the whole name is kept.
            // a/run.x.nc gives run.x, and a leading dot does not start an extension. For DIR/ the
            // id is empty here and replaced below.
            std::string id = s.asked.output.substr(s.asked.output.rfind('/') + 1);
            if (const std::size_t dot = id.rfind('.'); dot != std::string::npos && dot > 0) id.erase(dot);
            const datasetlib::Provenance prov{s.asked.command, s.now, id, s.meta, s.version};
            ds = s.dataset->finish(s.asked.input, prov);
            if (s.to_directory) {
                // DIR/<product name>.nc, its Logical_file_id that name.
                const std::string name = datasetlib::product_name(ds, s.asked.time_of_day);
                if (name.empty()) {
                    s.error = s.asked.input + ": no time in the file to name the product by (give -o OUT.nc)";
                    return;
                }
                s.asked.output += name + ".nc";
                for (datasetlib::Attribute& a : ds.attributes)
                    if (a.name == "Logical_file_id") a.text = name;
                // For a directory the full name is known just now, so the check the constructor
                // had to leave out happens here.
                if (s.error = s.replace_refusal(); !s.error.empty()) return;
            }
            s.out->finish(ds);
        });
    }
    // Checked again right before the rename, because the output path may have changed while the
    // run went on.
    if (s.error.empty()) s.error = s.replace_refusal();
    // rename puts the finished file in place in one step, so a reader finds the old file or the
    // new one, not a part.
    if (s.error.empty() && std::rename(s.tmp.c_str(), s.asked.output.c_str()) != 0)
        s.error = s.asked.output + ": cannot be written";
    int status = 0;
    if (!s.error.empty()) {
        s.drop();
        log << "velmor_export: " << s.error << "\n";
        status = 1;
    } else {
        // The destructor still calls drop, which must find no name to unlink.
        s.tmp.clear();   // in place now
        s.dataset.reset();
        s.out.reset();
        velmor_export::report_single(ds, s.asked.input, s.asked.output, {}, log, log);
    }
    const std::string text = log.str();
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(log_fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return status;
}

}  // namespace velmor_py
