#include "dataset.hpp"

#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <tuple>

namespace velmor_export {

namespace {

constexpr float fill_value = -1.0e31f;
constexpr float valid_min = -1.0e30f;
constexpr float valid_max = 1.0e30f;
constexpr std::size_t time_chunk = 4096;
constexpr std::size_t window_chunk = 1024;
// Variables along time other than the data (time itself, and in continuous mode where each sample came
// from) hold regular values: shuffled and deflated at level 1 they shrink some sixty-fold for next to no
// time, whatever --deflate says of the data.
constexpr int along_time_deflate = 1;
constexpr const char* time_units = "seconds since 1970-01-01T00:00:00Z";
constexpr const char* leap_comment = "leap seconds are not counted: every day has 86400 s, as in POSIX time";

const StepInfo steps[6] = {
    {"volts_sensor", "V", "TM volts sensor", "Telemetry volts of the three sensors in the spinning sensor frame, as read."},
    {"volts_sensor_detrended", "V", "TM volts detrended",
     "Telemetry volts in the spinning sensor frame without the spin-frequency sine, the trend and the mean."},
    {"b_sensor", "nT", "B sensor", "Calibrated field in the spinning sensor frame, without DC."},
    {"b_ssl", "nT", "B SSL", "Calibrated field in the spinning SSL frame, without DC."},
    {"b_sr2", "nT", "B SR2", "Calibrated field in the despun SR2 frame (Z along the spin axis), band-filtered, without DC."},
    {"b_sr2_dc", "nT", "B SR2 with DC",
     "Calibrated field in the despun SR2 frame, band-filtered, with a DC field added to X and Y, rebuilt from the "
     "spin sines of sensors Y and Z: the perpendicular DC field in magnitude only when sensor X is the spin axis "
     "(its direction then in sensor axes at the window's first sample), not for sensors whose Z is the spin axis."},
};

void check(int status, const char* what) {
    if (status != NC_NOERR) throw OutputError(std::string(what) + ": " + nc_strerror(status));
}

void text_att(int ncid, int varid, const char* name, const std::string& value) {
    check(nc_put_att_text(ncid, varid, name, value.size(), value.data()), name);
}

void int_att(int ncid, int varid, const char* name, const int* v, std::size_t n) {
    check(nc_put_att_int(ncid, varid, name, NC_INT, n, v), name);
}

void float_att(int ncid, int varid, const char* name, const float* v, std::size_t n) {
    check(nc_put_att_float(ncid, varid, name, NC_FLOAT, n, v), name);
}

// Define mode on demand (netCDF-4 allows new variables and attributes at any time).
void redef(int ncid) {
    const int st = nc_redef(ncid);
    if (st != NC_NOERR && st != NC_EINDEFINE) check(st, "redef");
}

// Attributes common to the support variables of the window table.
void support_atts(int ncid, int varid, const char* long_name, const char* fieldnam, const char* catdesc) {
    text_att(ncid, varid, "long_name", long_name);
    text_att(ncid, varid, "VAR_TYPE", "support_data");
    text_att(ncid, varid, "FIELDNAM", fieldnam);
    text_att(ncid, varid, "CATDESC", catdesc);
}

int def_window_var(int ncid, const char* name, nc_type type, int dim) {
    int varid = -1;
    check(nc_def_var(ncid, name, type, 1, &dim, &varid), name);
    const std::size_t chunk = window_chunk;
    check(nc_def_var_chunking(ncid, varid, NC_CHUNKED, &chunk), name);
    check(nc_def_var_fill(ncid, varid, NC_NOFILL, nullptr), name);
    return varid;
}

// Source_name_datatype_descriptor in lower case, with only letters, digits and "-" inside each part.
std::string logical_part(std::string_view s) {
    const std::size_t gt = s.find('>');
    if (gt != std::string_view::npos) s = s.substr(0, gt);
    std::string r;
    for (char c : s) r += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
    return r;
}

std::string utc_text(std::int64_t t, const char* fmt) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, fmt, &tm);
    return buf;
}

}  // namespace

const StepInfo* step_info(int step) { return step >= 1 && step <= 6 ? &steps[step - 1] : nullptr; }

std::int64_t epoch_microseconds(int year, int month, int day, int hour, int minute, int second, int millisecond,
                                int microsecond) {
    // Days from 1970-01-01 of a proleptic Gregorian date (eras of 400 years).
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (month + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = era * 146097 + doe - 719468;
    const std::int64_t secs = days * 86400 + static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second;
    return secs * 1000000 + static_cast<std::int64_t>(millisecond) * 1000 + microsecond;
}

Dataset::Dataset(const std::string& path, int deflate, bool continuous) : deflate_(deflate), continuous_(continuous) {
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid_), path.c_str());
    check(nc_def_dim(ncid_, "time", NC_UNLIMITED, &dim_time_), "time");
    check(nc_def_dim(ncid_, "component", 3, &dim_comp_), "component");
    check(nc_def_dim(ncid_, "window", NC_UNLIMITED, &dim_win_), "window");

    // Time: chunked (an unlimited dimension needs it), shuffled and deflated.
    check(nc_def_var(ncid_, "time", NC_DOUBLE, 1, &dim_time_, &var_time_), "time");
    const std::size_t tchunk = time_chunk;
    check(nc_def_var_chunking(ncid_, var_time_, NC_CHUNKED, &tchunk), "time");
    check(nc_def_var_deflate(ncid_, var_time_, 1, 1, along_time_deflate), "time");
    check(nc_def_var_fill(ncid_, var_time_, NC_NOFILL, nullptr), "time");
    text_att(ncid_, var_time_, "standard_name", "time");
    text_att(ncid_, var_time_, "long_name", "time of the sample");
    text_att(ncid_, var_time_, "units", time_units);
    text_att(ncid_, var_time_, "calendar", "standard");
    text_att(ncid_, var_time_, "axis", "T");
    text_att(ncid_, var_time_, "comment", leap_comment);
    text_att(ncid_, var_time_, "VAR_TYPE", "support_data");
    text_att(ncid_, var_time_, "FIELDNAM", "time");
    text_att(ncid_, var_time_, "UNITS", "s");
    text_att(ncid_, var_time_, "CATDESC", "Time of each sample of every window, in file order.");

    int var_comp = -1;
    check(nc_def_var(ncid_, "component", NC_STRING, 1, &dim_comp_, &var_comp), "component");
    text_att(ncid_, var_comp, "long_name", "component label");
    text_att(ncid_, var_comp, "VAR_TYPE", "metadata");
    text_att(ncid_, var_comp, "FIELDNAM", "component");
    text_att(ncid_, var_comp, "CATDESC", "Label of the three components of every data variable.");

    var_wnum_ = def_window_var(ncid_, "window_number", NC_INT, dim_win_);
    support_atts(ncid_, var_wnum_, "window number", "window", "Number of the window in the result file.");
    var_wstart_ = def_window_var(ncid_, "window_start", NC_DOUBLE, dim_win_);
    support_atts(ncid_, var_wstart_, "start of the window", "window start", "Time of the window's first sample.");
    text_att(ncid_, var_wstart_, "units", time_units);
    text_att(ncid_, var_wstart_, "calendar", "standard");
    text_att(ncid_, var_wstart_, "comment", leap_comment);
    var_wfirst_ = def_window_var(ncid_, "window_first_sample", NC_INT64, dim_win_);
    support_atts(ncid_, var_wfirst_, "index of the window's first sample in time", "first sample",
                 "Index (from 0) along time of the window's first sample.");
    var_wcount_ = def_window_var(ncid_, "window_sample_count", NC_INT, dim_win_);
    support_atts(ncid_, var_wcount_, "number of samples of the window", "sample count",
                 "Number of samples of the window along time (0 for a window without panel).");
    var_wano_ = def_window_var(ncid_, "window_anomaly", NC_INT, dim_win_);
    support_atts(ncid_, var_wano_, "wave form anomaly code of the window", "anomaly",
                 "Anomaly code of the window: 0 none, 1 to 14 saturation or nullity of components.");
    var_wgap_ = def_window_var(ncid_, "window_gap", NC_INT, dim_win_);
    support_atts(ncid_, var_wgap_, "windows missing just before the window", "gap",
                 "Number of windows missing just before this one (negative: time goes backwards).");
    var_wmiss_ = def_window_var(ncid_, "window_missing", NC_INT, dim_win_);
    support_atts(ncid_, var_wmiss_, "windows missing before the window since the first one", "missing",
                 "Number of windows missing before this one since the first window: the window's place in a "
                 "gap-free series is window_number + window_missing.");
    if (continuous_) define_continuous();

    check(nc_enddef(ncid_), "enddef");
    const char* labels[3] = {"x", "y", "z"};
    check(nc_put_var_string(ncid_, var_comp, labels), "component");
}

Dataset::~Dataset() { abandon(); }

void Dataset::abandon() {
    if (ncid_ >= 0) nc_abort(ncid_);
    ncid_ = -1;
}

std::vector<std::string> Dataset::variables() const {
    std::vector<std::string> names;
    for (const DataVar& d : data_) names.push_back(d.name);
    return names;
}

int Dataset::data_var(const Panel& p) {
    for (const DataVar& d : data_)
        if (d.step == p.step) return d.varid;
    const StepInfo* info = step_info(p.step);
    if (!info) throw OutputError("no variable for processing step " + std::to_string(p.step));
    redef(ncid_);
    int varid = -1;
    const int dims[2] = {dim_time_, dim_comp_};
    check(nc_def_var(ncid_, info->name, NC_FLOAT, 2, dims, &varid), info->name);
    const std::size_t chunk[2] = {time_chunk, 3};
    check(nc_def_var_chunking(ncid_, varid, NC_CHUNKED, chunk), info->name);
    if (deflate_ > 0) check(nc_def_var_deflate(ncid_, varid, 1, 1, deflate_), info->name);
    float_att(ncid_, varid, "_FillValue", &fill_value, 1);
    text_att(ncid_, varid, "long_name", p.title);
    text_att(ncid_, varid, "units", info->units);
    text_att(ncid_, varid, "VAR_TYPE", "data");
    text_att(ncid_, varid, "DEPEND_0", "time");
    text_att(ncid_, varid, "DEPEND_1", "component");
    text_att(ncid_, varid, "LABL_PTR_1", "component");
    text_att(ncid_, varid, "FIELDNAM", info->fieldnam);
    text_att(ncid_, varid, "UNITS", info->units);
    text_att(ncid_, varid, "CATDESC", info->catdesc);
    text_att(ncid_, varid, "DISPLAY_TYPE", "time_series");
    float_att(ncid_, varid, "FILLVAL", &fill_value, 1);
    float_att(ncid_, varid, "VALIDMIN", &valid_min, 1);
    float_att(ncid_, varid, "VALIDMAX", &valid_max, 1);
    int_att(ncid_, varid, "processing_step", &p.step, 1);
    check(nc_enddef(ncid_), "enddef");
    data_.push_back({p.step, varid, info->name});
    std::sort(data_.begin(), data_.end(), [](const DataVar& a, const DataVar& b) { return a.step < b.step; });
    return varid;
}

void Dataset::add_window(const Window& w) {
    const std::size_t first = static_cast<std::size_t>(nsamples_);
    const std::size_t n = w.panels.empty() ? 0 : static_cast<std::size_t>(w.panels.front().points);
    const std::int64_t us = epoch_microseconds(w.year, w.month, w.day, w.hour, w.minute, w.second, w.millisecond,
                                               w.microsecond);
    const double start = static_cast<double>(us) / 1e6;

    if (n > 0) {
        const double dt = static_cast<double>(w.panels.front().dt);
        tbuf_.resize(n);
        for (std::size_t i = 0; i < n; ++i) tbuf_[i] = start + static_cast<double>(i) * dt;
        check(nc_put_vara_double(ncid_, var_time_, &first, &n, tbuf_.data()), "time");
        for (const Panel& p : w.panels) {
            const int varid = data_var(p);
            vbuf_.assign(3 * n, fill_value);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t c = 0; c < static_cast<std::size_t>(p.curves); ++c)
                    vbuf_[3 * i + c] = p.values[3 * i + c];
            const std::size_t s[2] = {first, 0}, cnt[2] = {n, 3};
            check(nc_put_vara_float(ncid_, varid, s, cnt, vbuf_.data()), "data");
            max_step_ = std::max(max_step_, p.step);
        }
    }

    const std::size_t iw = static_cast<std::size_t>(nwindows_);
    const long long first_ll = static_cast<long long>(first);
    const int count = static_cast<int>(n);
    check(nc_put_var1_int(ncid_, var_wnum_, &iw, &w.number), "window_number");
    check(nc_put_var1_double(ncid_, var_wstart_, &iw, &start), "window_start");
    check(nc_put_var1_longlong(ncid_, var_wfirst_, &iw, &first_ll), "window_first_sample");
    check(nc_put_var1_int(ncid_, var_wcount_, &iw, &count), "window_sample_count");
    check(nc_put_var1_int(ncid_, var_wano_, &iw, &w.anomaly), "window_anomaly");
    check(nc_put_var1_int(ncid_, var_wgap_, &iw, &w.gap), "window_gap");
    check(nc_put_var1_int(ncid_, var_wmiss_, &iw, &w.missing), "window_missing");
    nsamples_ += static_cast<long long>(n);
    ++nwindows_;
}

void Dataset::define_continuous() {
    check(nc_def_dim(ncid_, "run", 2, &dim_run_), "run");
    // Along time: where each sample came from (chunked and compressed like time).
    const std::size_t tchunk = time_chunk;
    for (auto [name, var, lname, fnam, desc] :
         {std::tuple{"sample_run", &var_srun_, "run each sample came from", "sample run",
                     "Index along run of the result file the sample was taken from (-1: fill value)."},
          std::tuple{"sample_window", &var_swin_, "window-table entry each sample belongs to", "sample window",
                     "Index along window of the stretch the sample belongs to (a window of a run, or fill values)."}}) {
        check(nc_def_var(ncid_, name, NC_INT, 1, &dim_time_, var), name);
        check(nc_def_var_chunking(ncid_, *var, NC_CHUNKED, &tchunk), name);
        check(nc_def_var_deflate(ncid_, *var, 1, 1, along_time_deflate), name);
        check(nc_def_var_fill(ncid_, *var, NC_NOFILL, nullptr), name);
        support_atts(ncid_, *var, lname, fnam, desc);
    }
    var_wrun_ = def_window_var(ncid_, "window_run", NC_INT, dim_win_);
    support_atts(ncid_, var_wrun_, "run of the window", "window run",
                 "Index along run of the result file the window belongs to; -1: a stretch of fill values.");
    var_woff_ = def_window_var(ncid_, "window_sample_offset", NC_INT, dim_win_);
    support_atts(ncid_, var_woff_, "index within the window of its first sample taken", "sample offset",
                 "Index (from 0) within the window of the sample at window_first_sample; -1 for fill values.");
}

void Dataset::add_stretch(const Window* w, int run, long long offset, std::span<const double> times) {
    const std::size_t first = static_cast<std::size_t>(nsamples_);
    const std::size_t n = times.size();
    const std::size_t iw = static_cast<std::size_t>(nwindows_);
    if (n > 0) {
        check(nc_put_vara_double(ncid_, var_time_, &first, &n, times.data()), "time");
        const std::size_t s[2] = {first, 0}, cnt[2] = {n, 3};
        if (w) {
            for (const Panel& p : w->panels) {
                const int varid = data_var(p);
                vbuf_.assign(3 * n, fill_value);
                const std::size_t off = static_cast<std::size_t>(offset);
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t c = 0; c < static_cast<std::size_t>(p.curves); ++c)
                        vbuf_[3 * i + c] = p.values[3 * (off + i) + c];
                check(nc_put_vara_float(ncid_, varid, s, cnt, vbuf_.data()), "data");
                max_step_ = std::max(max_step_, p.step);
            }
        } else {
            vbuf_.assign(3 * n, fill_value);
            for (const DataVar& d : data_) check(nc_put_vara_float(ncid_, d.varid, s, cnt, vbuf_.data()), "data");
        }
        ibuf_.assign(n, w ? run : -1);
        check(nc_put_vara_int(ncid_, var_srun_, &first, &n, ibuf_.data()), "sample_run");
        ibuf_.assign(n, static_cast<int>(iw));
        check(nc_put_vara_int(ncid_, var_swin_, &first, &n, ibuf_.data()), "sample_window");
    }

    const int zero = 0, none = -1;
    const long long first_ll = static_cast<long long>(first);
    const int count = static_cast<int>(n);
    double start = n > 0 ? times[0] : 0.0;
    if (w)
        start = static_cast<double>(epoch_microseconds(w->year, w->month, w->day, w->hour, w->minute, w->second,
                                                       w->millisecond, w->microsecond)) /
                1e6;
    const int off = w ? static_cast<int>(offset) : -1;
    check(nc_put_var1_int(ncid_, var_wnum_, &iw, w ? &w->number : &zero), "window_number");
    check(nc_put_var1_double(ncid_, var_wstart_, &iw, &start), "window_start");
    check(nc_put_var1_longlong(ncid_, var_wfirst_, &iw, &first_ll), "window_first_sample");
    check(nc_put_var1_int(ncid_, var_wcount_, &iw, &count), "window_sample_count");
    check(nc_put_var1_int(ncid_, var_wano_, &iw, w ? &w->anomaly : &zero), "window_anomaly");
    check(nc_put_var1_int(ncid_, var_wgap_, &iw, w ? &w->gap : &zero), "window_gap");
    check(nc_put_var1_int(ncid_, var_wmiss_, &iw, w ? &w->missing : &zero), "window_missing");
    check(nc_put_var1_int(ncid_, var_wrun_, &iw, w ? &run : &none), "window_run");
    check(nc_put_var1_int(ncid_, var_woff_, &iw, &off), "window_sample_offset");
    nsamples_ += static_cast<long long>(n);
    ++nwindows_;
}

// The run table: the result files and the header values that differ between runs.
void Dataset::finish_runs() {
    const int dim = dim_run_;
    int v_file = -1, v_start = -1, v_dur = -1, v_count = -1, v_written = -1, v_taken = -1;
    check(nc_def_var(ncid_, "run_file", NC_STRING, 1, &dim, &v_file), "run_file");
    support_atts(ncid_, v_file, "result file of the run", "run file", "Result file of the run, as given.");
    check(nc_def_var(ncid_, "run_start_asked", NC_STRING, 1, &dim, &v_start), "run_start_asked");
    support_atts(ncid_, v_start, "asked start date and time of the run", "start asked",
                 "Start date and time asked of the run, YYYY-MM-DDThh:mm:ss (answers 3 and 4).");
    check(nc_def_var(ncid_, "run_duration_asked", NC_FLOAT, 1, &dim, &v_dur), "run_duration_asked");
    support_atts(ncid_, v_dur, "asked duration of the run", "duration asked",
                 "Duration asked of the run, minutes (answer 5).");
    text_att(ncid_, v_dur, "units", "min");
    check(nc_def_var(ncid_, "run_window_count", NC_INT, 1, &dim, &v_count), "run_window_count");
    support_atts(ncid_, v_count, "number of windows of the run's header", "window count",
                 "Number of windows of the header of the run's result file (asked, not necessarily written).");
    check(nc_def_var(ncid_, "run_windows", NC_INT, 1, &dim, &v_written), "run_windows");
    support_atts(ncid_, v_written, "number of windows in the run's result file", "windows",
                 "Number of windows written in the run's result file.");
    check(nc_def_var(ncid_, "run_samples_taken", NC_INT64, 1, &dim, &v_taken), "run_samples_taken");
    support_atts(ncid_, v_taken, "number of samples taken from the run", "samples taken",
                 "Number of samples of the series taken from the run's windows.");
    check(nc_enddef(ncid_), "enddef");
    std::vector<std::string> files, starts;
    std::vector<const char*> pf, ps;
    std::vector<float> dur;
    std::vector<int> count, written;
    std::vector<long long> taken;
    for (const RunRow& r : runs_) {
        files.push_back(r.path);
        char start[64];
        std::snprintf(start, sizeof start, "%04d-%02d-%02dT%02d:%02d:%02d", r.header.year, r.header.month,
                      r.header.day, r.header.hour, r.header.minute, r.header.second);
        starts.push_back(start);
        dur.push_back(r.header.duration);
        count.push_back(r.header.window_count);
        written.push_back(static_cast<int>(r.windows));
        taken.push_back(r.samples);
    }
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        pf.push_back(files[i].c_str());
        ps.push_back(starts[i].c_str());
    }
    check(nc_put_var_string(ncid_, v_file, pf.data()), "run_file");
    check(nc_put_var_string(ncid_, v_start, ps.data()), "run_start_asked");
    check(nc_put_var_float(ncid_, v_dur, dur.data()), "run_duration_asked");
    check(nc_put_var_int(ncid_, v_count, count.data()), "run_window_count");
    check(nc_put_var_int(ncid_, v_written, written.data()), "run_windows");
    check(nc_put_var_longlong(ncid_, v_taken, taken.data()), "run_samples_taken");
    redef(ncid_);
}

void Dataset::finish(const std::optional<Header>& header, const Provenance& prov) {
    redef(ncid_);
    if (continuous_) finish_runs();
    const int g = NC_GLOBAL;
    const std::string unknown = "unknown";
    const std::string data_type = max_step_ >= 3 ? "L2>Level 2 calibrated waveforms" : "L1>Level 1 waveforms";
    const std::string source_name = header && !header->spacecraft_id.empty() ? header->spacecraft_id : unknown;
    const std::string project = header && !header->project.empty() ? header->project : unknown;
    const std::string descriptor = header && !header->experiment.empty() ? header->experiment : unknown;
    auto base_name = [](std::string p) {
        if (const std::size_t sl = p.rfind('/'); sl != std::string::npos) p.erase(0, sl + 1);
        return p;
    };
    const std::string input_name = base_name(prov.input_path);

    text_att(ncid_, g, "Conventions", "CF-1.8");
    text_att(ncid_, g, "title", header ? header->title : unknown);
    text_att(ncid_, g, "history", utc_text(prov.now, "%Y-%m-%dT%H:%M:%SZ") + ": " + prov.command);
    if (continuous_ && runs_.size() == 2)
        text_att(ncid_, g, "source", "velmor_ORXscmwf result files " + base_name(runs_[0].path) + " and " +
                                         base_name(runs_[1].path) + ", stitched");
    else
        text_att(ncid_, g, "source", "velmor_ORXscmwf result file " + input_name);
    text_att(ncid_, g, "Project", project);
    text_att(ncid_, g, "Source_name", source_name);
    text_att(ncid_, g, "Discipline", "Space Physics>Magnetospheric Science");
    text_att(ncid_, g, "Data_type", data_type);
    text_att(ncid_, g, "Descriptor", descriptor);
    text_att(ncid_, g, "Logical_source",
             logical_part(source_name) + "_" + logical_part(data_type) + "_" + logical_part(descriptor));
    text_att(ncid_, g, "Logical_source_description", "search-coil magnetometer waveforms");
    if (continuous_)
        text_att(ncid_, g, "TEXT",
                 "Waveforms of a three-axis search-coil magnetometer on a spinning spacecraft, calibrated by "
                 "velmor_ORXscmwf in two runs whose windows are offset by half a window, stitched into one series: "
                 "each sample is the value of the window (of either run) in whose central half it lies, else of "
                 "the other run's window outside its apodised ends, else a fill value. sample_run and "
                 "sample_window say where each sample came from; the window table (window_* variables) holds one "
                 "entry per stretch of samples taken from one window (window_run 0 or 1) or of fill values "
                 "(window_run -1), in time order; the run table (run_* variables) names the two result files.");
    else
        text_att(ncid_, g, "TEXT",
                 "Waveforms of a three-axis search-coil magnetometer on a spinning spacecraft, calibrated by "
                 "velmor_ORXscmwf and exported from its result file. The dimension time holds every sample of "
                 "every window in file order; the window table (window_* variables) gives each window's first "
                 "sample, sample count, anomaly code and the number of windows missing just before it.");
    text_att(ncid_, g, "Generation_date", utc_text(prov.now, "%Y%m%d"));

    if (header) {
        const Header& h = *header;
        int_att(ncid_, g, "resu_data_set_number", &h.data_set_number, 1);
        text_att(ncid_, g, "resu_title", h.title);
        text_att(ncid_, g, "resu_project", h.project);
        text_att(ncid_, g, "resu_experiment", h.experiment);
        text_att(ncid_, g, "resu_spacecraft_id", h.spacecraft_id);
        int_att(ncid_, g, "resu_spacecraft_number", &h.spacecraft_number, 1);
        text_att(ncid_, g, "resu_field_nature", h.field_nature);
        text_att(ncid_, g, "resu_input_file", h.input_file);
        text_att(ncid_, g, "resu_calibration_directory", h.calibration_directory);
        char start[64];
        std::snprintf(start, sizeof start, "%04d-%02d-%02dT%02d:%02d:%02d", h.year, h.month, h.day, h.hour,
                      h.minute, h.second);
        text_att(ncid_, g, "resu_start_asked", start);
        float_att(ncid_, g, "resu_duration_asked", &h.duration, 1);
        int_att(ncid_, g, "resu_window_points", &h.window_points, 1);
        float_att(ncid_, g, "resu_detrend_frequency", &h.detrend_frequency, 1);
        int_att(ncid_, g, "resu_detrend_points", &h.detrend_points, 1);
        float_att(ncid_, g, "resu_cutoff_frequency", &h.cutoff_frequency, 1);
        const float band[2] = {h.fmin, h.fmax};
        float_att(ncid_, g, "resu_filter_band", band, 2);
        int_att(ncid_, g, "resu_panels_asked", h.panels_asked.data(), 7);
        int_att(ncid_, g, "resu_panels_per_window", &h.panels_per_window, 1);
        int_att(ncid_, g, "resu_window_count", &h.window_count, 1);
        text_att(ncid_, g, "resu_bit_rate", h.bit_rate);
        float_att(ncid_, g, "resu_sampling_frequency", &h.sampling_frequency, 1);
        float_att(ncid_, g, "resu_spin_frequency", &h.spin_frequency, 1);
        const float angles[2] = {h.angle1, h.angle2};
        // The header's label of the two angles depends on the spacecraft number.
        float_att(ncid_, g, h.spacecraft_number < 5 ? "resu_spin_axis_ra_dec" : "resu_geographic_lon_lat", angles, 2);
    }
    check(nc_enddef(ncid_), "enddef");
    const int st = nc_close(ncid_);
    ncid_ = -1;
    check(st, "close");
}

}  // namespace velmor_export
