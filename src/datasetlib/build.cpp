// The dataset of one result file, and the builder both kinds of dataset are
// made with.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "builder.hpp"
#include "datasetlib/dataset.hpp"
#include "framelib/frames.hpp"
#include "datasetlib/layout.hpp"
#include "rwvelmorlib/anomaly.hpp"
#include "utilitylib/version.hpp"

namespace datasetlib {

using rwvelmorlib::ResuHeader;
using rwvelmorlib::ResuPanel;
using rwvelmorlib::ResuWindow;

Variable Variable::described() const {
    Variable b;
    b.name = name;
    b.type = type;
    b.dims = dims;
    b.attributes = attributes;
    b.storage = storage;
    b.data = data;
    b.step = step;
    b.same_as = same_as;
    return b;
}

std::size_t Variable::size() const {
    switch (type) {
    case Type::int32: return i32.size();
    case Type::int64: return i64.size();
    case Type::int8: return i8.size();
    case Type::float32: return f32.size();
    case Type::float64: return f64.size();
    case Type::text: return text.size();
    }
    return 0;
}

namespace {

template <class T>
const T* find_named(const std::vector<T>& v, std::string_view name) {
    for (const T& x : v)
        if (x.name == name) return &x;
    return nullptr;
}

}  // namespace

const Attribute* Variable::attribute(std::string_view n) const { return find_named(attributes, n); }
const Variable* Dataset::variable(std::string_view n) const { return find_named(variables, n); }
const Dimension* Dataset::dimension(std::string_view n) const { return find_named(dimensions, n); }
const Attribute* Dataset::attribute(std::string_view n) const { return find_named(attributes, n); }
const Variable& Dataset::values_of(const Variable& v) const {
    if (v.same_as.empty()) return v;
    const Variable* src = variable(v.same_as);
    if (!src) throw std::logic_error(v.name + ": the same as " + v.same_as + ", which the dataset does not hold");
    return *src;
}

std::vector<std::string> Dataset::data_variables() const {
    std::vector<const Variable*> d;
    for (const Variable& v : variables)
        if (v.data) d.push_back(&v);
    std::stable_sort(d.begin(), d.end(), [](const Variable* a, const Variable* b) { return a->step < b->step; });
    std::vector<std::string> names;
    for (const Variable* v : d) names.push_back(v->name);
    return names;
}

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

namespace detail {

std::string number_list(const std::vector<int>& numbers) {
    // Runs of consecutive numbers as "first-last".
    std::string out;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        out += (out.empty() ? "" : ", ") + std::to_string(numbers[i]);
        if (j > i) out += "-" + std::to_string(numbers[j]);
        i = j + 1;
    }
    return out;
}

std::int64_t window_us(const ResuWindow& w) {
    return epoch_microseconds(w.iyear, w.imonth, w.iday, w.ih, w.im, w.is, w.ims, w.imicro);
}

float sample_rate(float fe, float dt) {
    const double f = static_cast<double>(fe), d = static_cast<double>(dt);
    if (std::isfinite(f) && f > 0.0 && std::fabs(f * d - 1.0) <= 1e-3) return fe;
    return static_cast<float>(1.0 / d);
}

namespace {

using layout::Column;
using layout::Scope;

Attribute text_attribute(std::string name, std::string text) {
    return Attribute{std::move(name), Type::text, std::move(text), {}};
}

// The UNITS row of a variable ("" when it has none).
std::string_view units_row(std::string_view var) {
    for (const layout::AttributeRow& r : layout::attributes())
        if (r.var == var && r.name == "UNITS") return r.text;
    return {};
}

// The attributes of a variable from the rows of the table.
std::vector<Attribute> attributes_of(std::string_view var, const layout::StepRow* step, std::string_view title) {
    std::vector<Attribute> out;
    const std::string_view key = step ? layout::data_variables : var;
    for (const layout::AttributeRow& r : layout::attributes()) {
        if (r.var != key) continue;
        Attribute a{std::string(r.name), r.type, {}, {}};
        const layout::UnitRange* range = layout::unit_range(step ? step->units : units_row(var));
        switch (r.from) {
        case layout::From::fixed:
            if (r.type == Type::text) a.text = r.text;
            else a.numbers = {r.number};
            break;
        case layout::From::numbers: {
            std::string_view t = r.text;
            while (!t.empty()) {
                const std::size_t b = t.find(' ');
                a.numbers.push_back(std::stod(std::string(t.substr(0, b))));
                t = b == std::string_view::npos ? std::string_view() : t.substr(b + 1);
            }
            break;
        }
        case layout::From::step_units: a.text = step->units; break;
        case layout::From::step_fieldnam: a.text = step->fieldnam; break;
        case layout::From::step_catdesc: a.text = step->catdesc; break;
        case layout::From::step_long_name: a.text = step->long_name.empty() ? step->fieldnam : step->long_name; break;
        case layout::From::step_number: a.numbers = {static_cast<double>(step->step)}; break;
        case layout::From::panel_title: a.text = title; break;
        // The data's extremes replace the range's in finish().
        case layout::From::unit_valid_min:
        case layout::From::data_min: a.numbers = {range ? range->min : layout::fill_value}; break;
        case layout::From::unit_valid_max:
        case layout::From::data_max: a.numbers = {range ? range->max : -layout::fill_value}; break;
        case layout::From::anomaly_codes:
            for (int c = 0; c <= rwvelmorlib::max_processed_anomaly; ++c) a.numbers.push_back(c);
            break;
        case layout::From::anomaly_names:
            for (int c = 0; c <= rwvelmorlib::max_processed_anomaly; ++c)
                a.text += (c ? " " : "") + std::string(rwvelmorlib::anomaly_name(c));
            break;
        // The wave analysis' own (its rows are not the export's).
        case layout::From::grid_long_name:
        case layout::From::grid_units:
        case layout::From::grid_fieldnam:
        case layout::From::grid_catdesc:
        case layout::From::grid_scaletyp:
        case layout::From::grid_valid_min:
        case layout::From::grid_valid_max:
        case layout::From::analysis:
        case layout::From::of_export:
        case layout::From::of_source:
        case layout::From::left_out:
            break;
        }
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<std::string> dims_of(std::string_view dims) {
    std::vector<std::string> out;
    while (!dims.empty()) {
        const std::size_t c = dims.find(',');
        out.emplace_back(dims.substr(0, c));
        dims = c == std::string_view::npos ? std::string_view() : dims.substr(c + 1);
    }
    return out;
}

Variable make_variable(const layout::VariableRow& row, std::string name, const layout::StepRow* step,
                       std::string_view title) {
    Variable v;
    v.name = std::move(name);
    v.type = row.type;
    v.dims = dims_of(row.dims);
    v.attributes = attributes_of(v.name, step, title);
    v.storage = row.storage;
    v.data = step != nullptr;
    v.step = step ? step->step : 0;
    return v;
}

bool in_scope(Scope s, bool continuous) {
    return s == Scope::all || (s == Scope::continuous) == continuous;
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

std::string base_name(std::string p) {
    if (const std::size_t sl = p.rfind('/'); sl != std::string::npos) p.erase(0, sl + 1);
    return p;
}

// The header values as attributes, as the header rows of the table give them.
void header_attributes(const ResuHeader& h, std::vector<Attribute>& out) {
    for (const layout::HeaderRow& r : layout::header_attributes()) {
        Attribute a{std::string(r.name), r.type, {}, {}};
        if (r.value(h, a)) out.push_back(std::move(a));
    }
}

constexpr std::string_view text_single =
    "Waveforms of a three-axis search-coil magnetometer on a spinning spacecraft, calibrated by "
    "velmor_ORXscmwf and exported from its result file. The dimension time holds every sample of "
    "every window in file order; the window table (window_* variables) gives each window's first "
    "sample, sample count, anomaly code and the number of windows missing just before it.";
constexpr std::string_view text_continuous =
    "Waveforms of a three-axis search-coil magnetometer on a spinning spacecraft, calibrated by "
    "velmor_ORXscmwf in two runs whose windows are offset by half a window, stitched into one series: "
    "each sample is the value of the window (of either run) in whose central half it lies, else of "
    "the other run's window outside its apodised ends, else a fill value. sample_run and "
    "sample_window say where each sample came from; the window table (window_* variables) holds one "
    "entry per stretch of samples taken from one window (window_run 0 or 1) or of fill values "
    "(window_run -1), in time order; the run table (run_* variables) names the two result files.";

}  // namespace

Builder::Builder(bool continuous, std::size_t expected_samples, float fe, Sink* sink, std::size_t block_samples)
    : reserve_(expected_samples), fe_(fe), sink_(sink), block_(block_samples > 0 ? block_samples : 1) {
    // Streamed, the columns hold a block and a window or so.
    if (sink_) reserve_ = std::min(reserve_, 2 * block_);
    column_.fill(-1);
    ds_.continuous = continuous;
    for (const layout::DimensionRow& d : layout::dimensions())
        if (in_scope(d.scope, continuous) && !layout::frame_dimension(d.name))
            ds_.dimensions.push_back(Dimension{std::string(d.name), d.name == "component" ? 3u
                                                                    : d.name == "run"    ? 2u
                                                                                         : 0u,
                                               d.unlimited});
    // The run table and the data variables come when they are known.
    for (const layout::VariableRow& r : layout::variables()) {
        if (!in_scope(r.scope, continuous) || r.column == Column::step_data || r.dims == "run" ||
            layout::frame_column(r.column))
            continue;
        column_[static_cast<std::size_t>(r.column)] = static_cast<int>(ds_.variables.size());
        Variable v = make_variable(r, std::string(r.name), nullptr, {});
        if (r.column == Column::epoch) v.same_as = "time";
        else if (r.dims == "time") {
            if (v.type == Type::int64) v.i64.reserve(reserve_);
            else v.i32.reserve(reserve_);
        }
        ds_.variables.push_back(std::move(v));
    }
    column(Column::component).text = {"x", "y", "z"};
}

Variable& Builder::column(Column c) {
    return ds_.variables[static_cast<std::size_t>(column_[static_cast<std::size_t>(c)])];
}

Variable& Builder::step_variable(const ResuPanel& p) {
    const std::size_t s = static_cast<std::size_t>(p.istep);
    if (s < step_index_.size() && step_index_[s] >= 0) return ds_.variables[static_cast<std::size_t>(step_index_[s])];
    const layout::StepRow* step = layout::step(p.istep);
    const layout::VariableRow* row = nullptr;
    for (const layout::VariableRow& r : layout::variables())
        if (r.column == Column::step_data) row = &r;
    Variable v = make_variable(*row, std::string(step->name), step, p.title.str());
    // The samples before its first panel hold the fill value.
    v.f32.reserve(3 * reserve_);
    v.f32.assign(3 * (static_cast<std::size_t>(samples_) - flushed_), layout::fill_value);
    if (step_index_.size() <= s) step_index_.resize(s + 1, -1);
    step_index_[s] = static_cast<int>(ds_.variables.size());
    ds_.variables.push_back(std::move(v));
    return ds_.variables.back();
}

void Builder::append_values(const ResuPanel* p, long long offset, std::size_t n, Variable& v) {
    const std::size_t at = v.f32.size();
    v.f32.resize(at + 3 * n, layout::fill_value);
    if (!p) return;
    float* dst = v.f32.data() + at;
    const std::size_t off = static_cast<std::size_t>(offset);
    const std::size_t nc = static_cast<std::size_t>(std::clamp(p->ncurv, 0, 3));
    const std::vector<float>* src[3] = {&p->x, &p->y, &p->z};
    for (std::size_t c = 0; c < nc; ++c) {
        const float* s = src[c]->data() + off;
        for (std::size_t i = 0; i < n; ++i) dst[3 * i + c] = s[i];
    }
}

void Builder::set_spin_axis(double ra_deg, double dec_deg) {
    const std::string why = framelib::spin_axis_fault(ra_deg, dec_deg);
    spin_axis_ = why.empty();
    ra_ = ra_deg;
    dec_ = dec_deg;
    if (!spin_axis_) {
        char values[96];
        std::snprintf(values, sizeof values, "%.9g, %.9g", ra_deg, dec_deg);
        spin_axis_warning_ = std::string("the header's spin axis (R. Asc. and Dec. ") + values + "): " + why +
                             "; the frames (b_gse, b_gsm and their rotations) are left out";
    }
}

void Builder::make_frame_variables(long long samples_before) {
    frames_ = true;
    ds_.dimensions.push_back(Dimension{"frame", 0, true});
    ds_.dimensions.push_back(Dimension{"matrix_element", 9, false});
    for (const layout::VariableRow& r : layout::variables()) {
        if (!layout::frame_column(r.column)) continue;
        column_[static_cast<std::size_t>(r.column)] = static_cast<int>(ds_.variables.size());
        Variable v = make_variable(r, std::string(r.name), nullptr, {});
        if (r.dims == "time,component") {
            v.f32.reserve(3 * reserve_);
            v.f32.assign(3 * (static_cast<std::size_t>(samples_before) - flushed_), layout::fill_value);
        }
        if (r.column == Column::frame_matrix_element) v.text = {"xx", "xy", "xz", "yx", "yy", "yz", "zx", "zy", "zz"};
        ds_.variables.push_back(std::move(v));
    }
}

// A sample beyond this magnitude (the fill value, NaN) has no value to turn.
constexpr float no_value_above = 1.0e30f;

void Builder::add_frames(const ResuWindow* w, long long first, std::size_t n) {
    if (!spin_axis_ || n == 0) return;
    // The SR2 panel of the window: step 6, else step 5.
    const ResuPanel* src = nullptr;
    if (w)
        for (int step : {5, 6})
            for (const ResuPanel& q : w->panels)
                if (q.istep == step && q.ncurv >= 3) src = &q;
    if (!src && !frames_) return;
    if (!frames_) make_frame_variables(first);
    std::vector<float>& gse = column(Column::b_gse).f32;
    std::vector<float>& gsm = column(Column::b_gsm).f32;
    const std::size_t at = gse.size();
    gse.resize(at + 3 * n, layout::fill_value);
    gsm.resize(at + 3 * n, layout::fill_value);
    if (!src) return;

    // The frames take seconds since 1970.
    const std::size_t held = static_cast<std::size_t>(first) - flushed_;   // index of `first` in the columns
    const std::int64_t* us = column(Column::time).i64.data() + held;
    std::vector<double> seconds(n);
    for (std::size_t i = 0; i < n; ++i) seconds[i] = static_cast<double>(us[i]) / 1e6;
    const std::span<const double> times(seconds);
    // Two rows a window: its first and its last sample.
    const framelib::FrameRow rows[2] = {framelib::frame_row(times.front(), ra_, dec_),
                                        framelib::frame_row(times.back(), ra_, dec_)};
    const std::int64_t row_us[2] = {us[0], us[n - 1]};
    for (std::size_t k = 0; k < 2; ++k) {
        const framelib::FrameRow& r = rows[k];
        column(Column::frame_coordinate).i64.push_back(row_us[k]);
        column(Column::frame_time).i64.push_back(row_us[k]);
        column(Column::frame_window).i32.push_back(static_cast<std::int32_t>(windows_));
        for (const auto& row : r.gse_from_sr2)
            column(Column::frame_gse_from_sr2).f64.insert(column(Column::frame_gse_from_sr2).f64.end(), row.begin(),
                                                        row.end());
        for (const auto& row : r.gsm_from_sr2)
            column(Column::frame_gsm_from_sr2).f64.insert(column(Column::frame_gsm_from_sr2).f64.end(), row.begin(),
                                                        row.end());
        column(Column::frame_dipole_tilt).f32.push_back(static_cast<float>(r.tilt_deg));
        if (!r.dipole_in_range) dipole_outside_ = true;
        ++frame_rows_;
    }
    // The SR2 variable holds these samples already (appended before).
    const Variable& sr2 = ds_.variables[static_cast<std::size_t>(step_index_[static_cast<std::size_t>(src->istep)])];
    const std::span<const float> in(sr2.f32.data() + 3 * held, 3 * n);
    const std::span<float> out_gse(gse.data() + at, 3 * n), out_gsm(gsm.data() + at, 3 * n);
    framelib::rotate_samples(rows, times, in, out_gse, out_gsm);
    // A sample without a value (fill) or a rotation without a phase
    // reference (the spin axis on the Sun) gives the fill value.
    for (std::size_t i = 0; i < n; ++i) {
        bool bad = false;
        for (std::size_t c = 0; c < 3; ++c) {
            const float v = in[3 * i + c];
            bad = bad || !(std::fabs(v) <= no_value_above) || !std::isfinite(out_gse[3 * i + c]) ||
                  !std::isfinite(out_gsm[3 * i + c]);
        }
        if (bad)
            for (std::size_t c = 0; c < 3; ++c) out_gse[3 * i + c] = out_gsm[3 * i + c] = layout::fill_value;
    }
}

void Builder::add_entry(const PlacedWindow& p, long long first, int count, int run, int offset, bool back) {
    const bool w = p.w != nullptr;
    // The key of the entry: the time of its first sample (its start when it has none).
    // (The samples from `first` on are still held: they go to the sink after the entry.)
    column(Column::window_time).i64.push_back(
        count > 0 ? column(Column::time).i64[static_cast<std::size_t>(first) - flushed_] : p.start);
    column(Column::window_number).i32.push_back(w ? p.number : 0);
    column(Column::window_start).i64.push_back(p.start);
    column(Column::window_first_sample).i64.push_back(first);
    column(Column::window_sample_count).i32.push_back(count);
    column(Column::window_anomaly).i32.push_back(w ? p.w->iano : 0);
    column(Column::window_gap).i32.push_back(w ? p.gap : 0);
    column(Column::window_missing).i32.push_back(w ? p.missing : 0);
    column(Column::window_time_back).i32.push_back(back ? 1 : 0);
    if (ds_.continuous) {
        column(Column::window_run).i32.push_back(w ? run : -1);
        column(Column::window_sample_offset).i32.push_back(w ? offset : -1);
    }
    ++windows_;
}

void Builder::add_window(const PlacedWindow& p) {
    const ResuWindow& w = *p.w;
    const std::size_t n = w.panels.empty() ? 0 : static_cast<std::size_t>(w.panels.front().npts);
    const long long first = samples_;
    // Time goes back at a window that starts at or before the latest time so far.
    const bool back = windows_ > 0 && p.start <= latest_;
    if (back) back_.push_back(p.number);
    latest_ = windows_ > 0 ? std::max(latest_, p.start) : p.start;
    if (n > 0) {
        const float fe = sample_rate(fe_, w.panels.front().dtres);
        std::vector<std::int64_t>& t = column(Column::time).i64;
        const std::size_t at = t.size();
        t.resize(at + n);
        layout::sample_times_us(p.start, 0, fe, std::span<std::int64_t>(t).subspan(at));
        latest_ = std::max(latest_, t.back());
        for (const ResuPanel& q : w.panels) {
            step_variable(q);
            max_step_ = std::max(max_step_, q.istep);
        }
        for (Variable& v : ds_.variables) {
            if (!v.data) continue;
            const ResuPanel* src = nullptr;
            for (const ResuPanel& q : w.panels)
                if (q.istep == v.step) src = &q;
            append_values(src, 0, n, v);
        }
        add_frames(&w, first, n);
        samples_ += static_cast<long long>(n);
    }
    add_entry(p, first, static_cast<int>(n), 0, 0, back);
    flush(false);
}

void Builder::add_stretch(const PlacedWindow& p, int run, long long offset, std::span<const std::int64_t> times) {
    const std::size_t n = times.size();
    const long long first = samples_;
    if (n > 0) {
        std::vector<std::int64_t>& t = column(Column::time).i64;
        t.insert(t.end(), times.begin(), times.end());
        if (p.w)
            for (const ResuPanel& q : p.w->panels) {
                step_variable(q);
                max_step_ = std::max(max_step_, q.istep);
            }
        for (Variable& v : ds_.variables) {
            if (!v.data) continue;
            const ResuPanel* src = nullptr;
            if (p.w)
                for (const ResuPanel& q : p.w->panels)
                    if (q.istep == v.step) src = &q;
            append_values(src, offset, n, v);
        }
        add_frames(p.w, first, n);
        std::vector<std::int32_t>& sr = column(Column::sample_run).i32;
        sr.insert(sr.end(), n, p.w ? run : -1);
        std::vector<std::int32_t>& sw = column(Column::sample_window).i32;
        sw.insert(sw.end(), n, static_cast<std::int32_t>(windows_));
        samples_ += static_cast<long long>(n);
    }
    PlacedWindow e = p;
    if (!p.w) e.start = n > 0 ? times[0] : 0;
    // The stitch refuses windows that go back in time.
    add_entry(e, first, static_cast<int>(n), run, p.w ? static_cast<int>(offset) : -1, false);
    flush(false);
}

namespace {

// A value that counts for the extremes: neither the fill value nor NaN nor infinite.
inline bool counts(float x) { return x != layout::fill_value && std::fabs(x) <= std::numeric_limits<float>::max(); }

// The first value of `values` that counts and equals `z` (a zero: the sign it
// has in the sample order).
float first_equal(std::span<const float> values, float z) {
    for (float x : values)
        if (counts(x) && x == z) return x;
    return z;
}

}  // namespace

void fold_extremes(Extremes& e, std::span<const float> values) {
    // The extremes in lanes the compiler runs side by side: min and max do not
    // depend on the order, but for the sign of a zero, which the fold in the
    // sample order takes from the first zero (an equal value does not replace
    // the one held); that one is looked up when an extreme is zero.
    constexpr std::size_t lanes = 16;
    constexpr float inf = std::numeric_limits<float>::infinity();
    float lo[lanes], hi[lanes];
    for (std::size_t j = 0; j < lanes; ++j) lo[j] = inf, hi[j] = -inf;
    const std::size_t whole = values.size() / lanes * lanes;
    const float* v = values.data();
    for (std::size_t i = 0; i < whole; i += lanes)
        for (std::size_t j = 0; j < lanes; ++j) {
            const float x = v[i + j];
            const bool ok = counts(x);
            const float a = ok ? x : inf, b = ok ? x : -inf;
            lo[j] = a < lo[j] ? a : lo[j];
            hi[j] = hi[j] < b ? b : hi[j];
        }
    for (std::size_t i = whole; i < values.size(); ++i) {
        const float x = v[i];
        if (!counts(x)) continue;
        lo[0] = x < lo[0] ? x : lo[0];
        hi[0] = hi[0] < x ? x : hi[0];
    }
    float l = inf, h = -inf;
    for (std::size_t j = 0; j < lanes; ++j) {
        l = lo[j] < l ? lo[j] : l;
        h = h < hi[j] ? hi[j] : h;
    }
    if (l == inf) return;   // no value counts (the values that count are finite)
    if (l == 0.0f) l = first_equal(values, l);
    if (h == 0.0f) h = first_equal(values, h);
    e.lo = !e.any || l < e.lo ? l : e.lo;
    e.hi = !e.any || e.hi < h ? h : e.hi;
    e.any = true;
}

void Builder::fold_extremes(std::size_t k, std::span<const float> values) {
    if (extremes_.size() <= k) extremes_.resize(k + 1);
    detail::fold_extremes(extremes_[k], values);
}

namespace {

// A variable of its own values along time (handed to the sink block by block).
bool along_time(const Variable& v) { return !v.dims.empty() && v.dims.front() == "time" && v.same_as.empty(); }

bool has_extremes(const Variable& v) { return v.type == Type::float32 && v.attribute("SCALEMIN"); }

}  // namespace

void Builder::fold_held() {
    if (folded_.size() < ds_.variables.size()) folded_.resize(ds_.variables.size(), 0);
    for (std::size_t k = 0; k < ds_.variables.size(); ++k) {
        const Variable& v = ds_.variables[k];
        if (!along_time(v) || !has_extremes(v)) continue;
        fold_extremes(k, std::span<const float>(v.f32).subspan(folded_[k]));
        folded_[k] = v.f32.size();
    }
}

namespace {

// Moves the first n values of a column into a column of the block.
template <class T>
void move_front(std::vector<T>& from, std::vector<T>& to, std::size_t n) {
    to.assign(std::make_move_iterator(from.begin()), std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(n)));
    from.erase(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

void Builder::flush(bool all) {
    // The values held so far are taken for the extremes before any goes to the sink.
    fold_held();
    if (!sink_) return;
    while (true) {
        const std::size_t held = static_cast<std::size_t>(samples_) - flushed_;
        const std::size_t n = std::min(held, block_);
        if (n == 0 || (n < block_ && !all)) return;
        Dataset part;
        part.dimensions = ds_.dimensions;
        part.continuous = ds_.continuous;
        part.variables.reserve(ds_.variables.size());
        for (std::size_t k = 0; k < ds_.variables.size(); ++k) {
            Variable& v = ds_.variables[k];
            Variable b = v.described();
            // A variable the same as another (Epoch) holds no values of its own.
            if (along_time(v)) {
                const std::size_t per = v.dims.size() > 1 ? 3 : 1;   // (time, component): three values a sample
                switch (v.type) {
                case Type::int32: move_front(v.i32, b.i32, per * n); break;
                case Type::int64: move_front(v.i64, b.i64, per * n); break;
                case Type::int8: move_front(v.i8, b.i8, per * n); break;
                case Type::float32:
                    move_front(v.f32, b.f32, per * n);
                    if (has_extremes(v)) folded_[k] -= per * n;   // taken by fold_held() above
                    break;
                case Type::float64: move_front(v.f64, b.f64, per * n); break;
                case Type::text: move_front(v.text, b.text, per * n); break;
                }
            }
            part.variables.push_back(std::move(b));
        }
        const std::size_t first = flushed_;
        flushed_ += n;
        sink_->block(std::move(part), first, n);
    }
}

Dataset Builder::finish(const ResuHeader* header, std::span<const std::string> inputs, std::span<const Run> runs,
                        const Provenance& prov) {
    flush(true);
    for (Dimension& d : ds_.dimensions) {
        if (d.name == "time") d.length = static_cast<std::size_t>(samples_);
        if (d.name == "window") d.length = static_cast<std::size_t>(windows_);
        if (d.name == "frame") d.length = frame_rows_;
    }
    if (ds_.continuous) {
        for (const layout::VariableRow& r : layout::variables()) {
            if (r.dims != "run") continue;
            Variable v = make_variable(r, std::string(r.name), nullptr, {});
            for (const Run& run : runs) {
                switch (r.column) {
                case Column::run_file: v.text.push_back(run.path); break;
                case Column::run_start_asked: v.text.push_back(layout::start_asked_text(*run.header)); break;
                case Column::run_duration_asked: v.f32.push_back(run.header->dur); break;
                case Column::run_window_count: v.i32.push_back(run.header->nbseq); break;
                case Column::run_windows: v.i32.push_back(static_cast<std::int32_t>(run.windows)); break;
                case Column::run_samples_taken: v.i64.push_back(run.samples); break;
                default: break;
                }
            }
            ds_.variables.push_back(std::move(v));
        }
    }

    // The data's extremes as the display range (SCALEMIN, SCALEMAX).
    // (Those of the values along time are taken already, as they came.)
    for (std::size_t k = 0; k < ds_.variables.size(); ++k) {
        Variable& v = ds_.variables[k];
        if (!has_extremes(v)) continue;
        if (!along_time(v)) fold_extremes(k, v.f32);
        if (extremes_.size() <= k) extremes_.resize(k + 1);
        const Extremes& e = extremes_[k];
        if (!e.any) continue;
        for (Attribute& a : v.attributes) {
            if (a.name == "SCALEMIN") a.numbers = {e.lo};
            if (a.name == "SCALEMAX") a.numbers = {e.hi};
        }
    }

    const std::string unknown = "unknown";
    const std::string data_type = max_step_ >= 3 ? "L2>Level 2 calibrated waveforms" : "L1>Level 1 waveforms";
    auto known = [&](const textfields::FixedText* t) {
        const std::string s = t ? t->str() : std::string();
        return s.empty() ? unknown : s;
    };
    const std::string source_name = known(header ? &header->scid : nullptr);
    const std::string project = known(header ? &header->project : nullptr);
    // A continuous series is a product of its own beside the export of the same run: its descriptor (and so
    // its Logical_source and product name) is the experiment's with "-CONTINUOUS".
    const std::string descriptor =
        known(header ? &header->experiment : nullptr) + (ds_.continuous ? "-CONTINUOUS" : "");
    std::string source_long = project;
    if (header && !(header->asterisks & ResuHeader::field_scnum))
        source_long += " spacecraft " + std::to_string(header->scnum);
    std::string parents;
    for (const std::string& in : inputs) parents += (parents.empty() ? "" : ", ") + base_name(in);
    if (header && !header->pathn1.str().empty()) parents += ", " + base_name(header->pathn1.str());
    const std::string tool = prov.command.substr(0, prov.command.find(' '));
    std::vector<Attribute>& g = ds_.attributes;
    for (const layout::GlobalRow& r : layout::globals()) {
        const std::string_view n = r.name;
        std::string v;
        if (!r.value.empty()) v = r.value;
        else if (r.user) {
            v = layout::user_placeholder;
            for (const auto& [key, value] : prov.meta)
                if (key == n) v = value;
        } else if (n == "title") v = header ? header->title.str() : unknown;
        else if (n == "history") v = utc_text(prov.now, "%Y-%m-%dT%H:%M:%SZ") + ": " + prov.command;
        else if (n == "source")
            v = ds_.continuous && inputs.size() == 2
                    ? "velmor_ORXscmwf result files " + base_name(inputs[0]) + " and " + base_name(inputs[1]) +
                          ", stitched"
                    : "velmor_ORXscmwf result file " + (inputs.empty() ? std::string() : base_name(inputs[0]));
        else if (n == "Project") v = project;
        else if (n == "Source_name") v = source_name + ">" + source_long;
        else if (n == "Data_type") v = data_type;
        else if (n == "Descriptor") v = descriptor + ">search-coil magnetometer";
        else if (n == "Logical_source") {
            v = logical_source(source_name, data_type, descriptor);
            // The metadata file's in place of it; a continuous series keeps a name of its own beside the
            // export made with the same file.
            for (const auto& [key, value] : prov.meta)
                if (key == layout::logical_source_key) v = value + (ds_.continuous ? "-continuous" : "");
        }
        else if (n == "Logical_file_id")
            // Without an output: the name of the export's default output (RESULT_FILE.nc) without extension.
            v = !prov.logical_file_id.empty() ? prov.logical_file_id
                                              : (inputs.empty() ? std::string() : base_name(inputs[0]));
        else if (n == "Data_version") v = std::to_string(prov.data_version);
        else if (n == "Software_version") v = utilitylib::version;
        else if (n == "Generated_by") v = std::string("velmor_ORXscmwf ") + utilitylib::version + ", " + tool;
        else if (n == "Parents") v = parents;
        else if (n == "time_goes_back")
            v = back_.empty() ? "no" : "yes: window(s) " + number_list(back_) + " (window_time_back)";
        else if (n == "TEXT") v = ds_.continuous ? text_continuous : text_single;
        else if (n == "Generation_date") v = utc_text(prov.now, "%Y%m%d");
        else throw std::logic_error("the global attribute " + std::string(n) + " has neither a value nor a maker");
        g.push_back(text_attribute(std::string(n), std::move(v)));
    }
    if (header) header_attributes(*header, g);
    ds_.counts.samples = samples_;
    ds_.counts.windows = windows_;
    ds_.counts.has_header = header != nullptr;
    ds_.counts.windows_back = back_;
    return std::move(ds_);
}

void check_steps(const ResuWindow& w, int number, const std::string& path) {
    for (std::size_t k = 0; k < w.panels.size(); ++k) {
        const ResuPanel& p = w.panels[k];
        if (!layout::step(p.istep))
            throw ResuError(rwvelmorlib::ResuCondition::bad_step,
                            "window " + std::to_string(number) + ", panel " + std::to_string(k + 1) +
                                ": processing step " + std::to_string(p.istep) + " (no variable for it)",
                            path, p.step_line);
    }
}

// A bound of the samples of files of these sizes: every data line takes 43 bytes.
std::size_t samples_bound(long long bytes) { return bytes > 0 ? static_cast<std::size_t>(bytes / 43) : 0; }

long long file_bytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

}  // namespace detail

std::string logical_source(std::string_view source_name, std::string_view data_type, std::string_view descriptor) {
    return detail::logical_part(source_name) + "_" + detail::logical_part(data_type) + "_" +
           detail::logical_part(descriptor);
}

std::string product_name(std::string_view logical_source, std::int64_t start_us, int version, bool time_of_day) {
    // The UTC date and time of the second the start falls in (floor, also before 1970).
    std::int64_t s = start_us / 1000000;
    if (start_us % 1000000 < 0) --s;
    std::string name(logical_source);
    name += "_" + detail::utc_text(s, time_of_day ? "%Y%m%d%H%M%S" : "%Y%m%d");
    char v[16];
    std::snprintf(v, sizeof v, "_v%02d", version);
    return name + v;
}

std::string product_name(const Dataset& ds, bool time_of_day) {
    const Attribute* ls = ds.attribute("Logical_source");
    const Attribute* dv = ds.attribute("Data_version");
    if (!ls || !dv) return {};
    std::int64_t start = 0;
    bool found = false;
    // The window table's key: its first entry's first sample (kept when the samples went to a sink).
    for (const char* name : {"window", "time"})
        if (const Variable* v = ds.variable(name); !found && v && !v->i64.empty()) {
            start = v->i64.front();
            found = true;
        }
    if (!found)
        if (const Attribute* a = ds.attribute("resu_start_asked")) {
            int y, mo, d, h, mi, sec;
            if (std::sscanf(a->text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &sec) == 6) {
                start = epoch_microseconds(y, mo, d, h, mi, sec, 0, 0);
                found = true;
            }
        }
    if (!found) return {};
    return product_name(ls->text, start, std::atoi(dv->text.c_str()), time_of_day);
}

namespace {
std::string time_back_warning(const std::vector<int>& windows) {
    return "time goes back at window(s) " + detail::number_list(windows) +
           ": they start at or before the end of windows before them; the windows stay in file order, so time is "
           "not monotonic (window_time_back)";
}

Dataset build_single(const std::string& path, const Provenance& prov, const Options& opt, Sink* sink) {
    rwvelmorlib::ResuReader reader(path, rwvelmorlib::ReadRules{.strict = opt.strict});
    ResuHeader h;
    const bool has_header = reader.read_header(h);
    detail::Builder b(false, detail::samples_bound(detail::file_bytes(path)), has_header ? h.fe : 0.0f, sink,
                      opt.block_samples);
    // Spacecraft numbers below 5 give the spin axis; 5 and up a ground station.
    if (opt.frames && has_header && h.scnum < 5) b.set_spin_axis(h.ang1, h.ang2);
    long long nopanel = 0, gaps = 0;
    if (has_header) {
        ResuWindow w;
        int number = 0, last_missing = 0;
        while (reader.read_window(w)) {
            detail::PlacedWindow p{&w, ++number, w.igap, number == 1 ? 0 : w.igap - last_missing,
                                   detail::window_us(w)};
            last_missing = w.igap;
            detail::check_steps(w, number, path);
            b.add_window(p);
            if (w.panels.empty()) ++nopanel;
            if (p.gap != 0) ++gaps;
        }
    }
    const std::string inputs[] = {path};
    Dataset ds = b.finish(has_header ? &h : nullptr, inputs, {}, prov);
    ds.counts.windows_without_panel = nopanel;
    ds.counts.windows_after_gap = gaps;
    ds.warnings = reader.warnings();
    if (!b.spin_axis_warning().empty()) ds.warnings.push_back(b.spin_axis_warning());
    if (b.dipole_outside()) ds.warnings.push_back(detail::dipole_warning);
    if (!ds.counts.windows_back.empty()) ds.warnings.push_back(time_back_warning(ds.counts.windows_back));
    return ds;
}

}  // namespace

Dataset build(const std::string& path, const Provenance& prov, const Options& opt) {
    return build_single(path, prov, opt, nullptr);
}

Dataset build(const std::string& path, const Provenance& prov, const Options& opt, Sink& sink) {
    return build_single(path, prov, opt, &sink);
}

// ------------------------------------------------------------ a run's ---

struct RunBuilder::State {
    rwvelmorlib::ResuHeader header;      // as read back
    bool has_header = false;
    std::unique_ptr<detail::Builder> b;
    rwvelmorlib::GapCount gaps;
    rwvelmorlib::ResuWindow w;           // the window being added (its panel's storage reused)
    int number = 0, last_missing = 0;
    long long nopanel = 0, after_gap = 0;
    RunOptions opt;
};

RunBuilder::RunBuilder() : s_(std::make_unique<State>()) {}
RunBuilder::RunBuilder(const RunOptions& opt) : s_(std::make_unique<State>()) { s_->opt = opt; }
RunBuilder::~RunBuilder() = default;

void RunBuilder::header(const rwvelmorlib::ResuHeader& h) {
    State& s = *s_;
    s.header = rwvelmorlib::header_as_read(h);
    s.has_header = true;
    const ResuHeader& r = s.header;
    // Room for the windows asked, as the file's size bounds a file's.
    const long long asked = r.nbseq > 0 && r.nbp > 0 ? static_cast<long long>(r.nbseq) * r.nbp : 0;
    const std::size_t expected = static_cast<std::size_t>(std::min<long long>(asked, 1LL << 28));
    s.b = std::make_unique<detail::Builder>(false, expected, r.fe, s.opt.sink, s.opt.block_samples);
    if (r.scnum < 5) s.b->set_spin_axis(r.ang1, r.ang2);
}

void RunBuilder::window(const RunWindow& in) {
    State& s = *s_;
    if (!s.b) s.b = std::make_unique<detail::Builder>(false, 0, 0.0f, s.opt.sink, s.opt.block_samples);
    ResuWindow& w = s.w;
    w.njul = in.njul00 < 0 ? in.njul00 + 18262 : in.njul00;
    w.iday = in.iday, w.imonth = in.imonth, w.iyear = in.iyear;
    w.ih = in.ih, w.im = in.im, w.is = in.is, w.ims = in.ims, w.imicro = in.imicro;
    w.iano = in.iano;
    const int n = in.has_panel ? static_cast<int>(std::min({in.x.size(), in.y.size(), in.z.size()})) : 0;
    const float dt = rwvelmorlib::resolution_as_read(in.dt);
    w.igap = s.gaps.next(in.iseq, in.njul00, in.ih, in.im, in.is, in.ims, in.has_panel, n, dt);
    w.panels.resize(in.has_panel ? 1 : 0);
    if (in.has_panel) {
        rwvelmorlib::ResuPanel& p = w.panels[0];
        p.istep = in.step;
        p.title = in.title;
        p.dtres = dt;
        p.ncurv = in.ncurv;
        p.npts = n;
        const std::size_t k = static_cast<std::size_t>(n);
        p.x.assign(in.x.begin(), in.x.begin() + static_cast<std::ptrdiff_t>(k));
        p.y.assign(in.y.begin(), in.y.begin() + static_cast<std::ptrdiff_t>(k));
        p.z.assign(in.z.begin(), in.z.begin() + static_cast<std::ptrdiff_t>(k));
        if (s.opt.as_written)
            for (std::vector<float>* v : {&p.x, &p.y, &p.z})
                for (float& e : *v) e = rwvelmorlib::sample_as_read(e);
        // Curves past ncurv read as 0.
        for (int c = std::max(in.ncurv, 0); c < 3; ++c) {
            std::vector<float>& v = c == 0 ? p.x : c == 1 ? p.y : p.z;
            std::fill(v.begin(), v.end(), 0.0f);
        }
    }
    ++s.number;
    detail::PlacedWindow pw{&w, s.number, w.igap, s.number == 1 ? 0 : w.igap - s.last_missing, detail::window_us(w)};
    s.last_missing = w.igap;
    detail::check_steps(w, s.number, "(run)");
    s.b->add_window(pw);
    if (w.panels.empty()) ++s.nopanel;
    if (pw.gap != 0) ++s.after_gap;
}

Dataset RunBuilder::finish(const std::string& name, const Provenance& prov) {
    State& s = *s_;
    if (!s.b) s.b = std::make_unique<detail::Builder>(false, 0, 0.0f, s.opt.sink, s.opt.block_samples);
    const std::string inputs[] = {name};
    Dataset ds = s.b->finish(s.has_header ? &s.header : nullptr,
                             name.empty() ? std::span<const std::string>() : std::span<const std::string>(inputs), {},
                             prov);
    if (name.empty()) {
        // No result file to name: the run itself, and the L1 file for the logical file.
        const std::string l1 = s.has_header ? detail::base_name(s.header.pathn1.str()) : std::string();
        for (Attribute& a : ds.attributes) {
            if (a.name == "source") a.text = "velmor_ORXscmwf calibration of " + l1 + ", no result file";
            if (a.name == "Logical_file_id" && prov.logical_file_id.empty()) a.text = l1;
            if (a.name == "Parents") a.text = l1;
        }
    }
    ds.counts.windows_without_panel = s.nopanel;
    ds.counts.windows_after_gap = s.after_gap;
    if (s.has_header) ds.warnings = rwvelmorlib::header_warnings(s.header);
    if (!s.b->spin_axis_warning().empty()) ds.warnings.push_back(s.b->spin_axis_warning());
    if (s.b->dipole_outside()) ds.warnings.push_back(detail::dipole_warning);
    if (!ds.counts.windows_back.empty()) ds.warnings.push_back(time_back_warning(ds.counts.windows_back));
    if (!s.opt.as_written) {
        Attribute a;
        a.name = "values_precision";
        a.type = Type::text;
        a.text = run_values_precision;
        ds.attributes.push_back(std::move(a));
    }
    s.b.reset();
    return ds;
}

}  // namespace datasetlib
