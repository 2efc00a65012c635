#include "resu_input.hpp"

#include <algorithm>

namespace velmor_export {

namespace {

InputError input_error(const rwvelmorlib::ResuError& e) { return InputError(e.what(), e.line); }

}  // namespace

ResuInput::ResuInput(const std::string& path) : path_(path) {
    try {
        reader_ = std::make_unique<rwvelmorlib::ResuReader>(path, rwvelmorlib::ReadRules{});
    } catch (const rwvelmorlib::ResuError& e) {
        throw input_error(e);
    }
}

ResuInput::~ResuInput() = default;

bool ResuInput::read_header(Header& h) {
    rwvelmorlib::ResuHeader r;
    try {
        if (!reader_->read_header(r)) return false;
    } catch (const rwvelmorlib::ResuError& e) {
        throw input_error(e);
    }
    h.data_set_number = r.ikds;
    h.title = r.title.str();
    h.project = r.project.str();
    h.experiment = r.experiment.str();
    h.spacecraft_id = r.scid.str();
    h.spacecraft_number = r.scnum;
    h.field_nature = r.fieldnat.str();
    h.input_file = r.pathn1.str();
    h.calibration_directory = r.pathcal.str();
    h.day = r.iday;
    h.month = r.imonth;
    h.year = r.iyear;
    h.hour = r.ih;
    h.minute = r.im;
    h.second = r.is;
    h.duration = r.dur;
    h.window_points = r.nbp;
    h.detrend_frequency = r.fdet;
    h.detrend_points = r.nlis;
    h.cutoff_frequency = r.fc;
    h.fmin = r.fmin;
    h.fmax = r.fmax;
    h.panels_asked = r.iselpa;
    h.panels_per_window = r.nbpan;
    h.window_count = r.nbseq;
    h.bit_rate = r.bitrate.str();
    h.sampling_frequency = r.fe;
    h.spin_frequency = r.fspin;
    h.angle1 = r.ang1;
    h.angle2 = r.ang2;
    header_ = h;
    return true;
}

bool ResuInput::next_window(Window& w) {
    rwvelmorlib::ResuWindow r;
    w = Window{};
    try {
        if (!reader_->read_window(r)) return false;
    } catch (const rwvelmorlib::ResuError& e) {
        throw input_error(e);
    }
    w.first_line = r.line;
    w.number = next_number_++;
    w.year = r.iyear;
    w.month = r.imonth;
    w.day = r.iday;
    w.hour = r.ih;
    w.minute = r.im;
    w.second = r.is;
    w.millisecond = r.ims;
    w.microsecond = r.imicro;
    w.anomaly = r.iano;
    // The reader counts the windows missing since window 1; the change from
    // the previous window is what is missing just before this one.
    w.missing = r.igap;
    w.gap = w.number == 1 ? 0 : r.igap - last_missing_;
    last_missing_ = r.igap;

    for (std::size_t k = 0; k < r.panels.size(); ++k) {
        const rwvelmorlib::ResuPanel& rp = r.panels[k];
        Panel p;
        p.first_line = rp.step_line;
        p.step = rp.istep;
        p.title = rp.title.str();
        p.dt = rp.dtres;
        p.curves = std::clamp(rp.ncurv, 0, 3);
        p.points = rp.npts;
        if (p.step < 1 || p.step > 6)
            throw InputError("window " + std::to_string(w.number) + ", panel " + std::to_string(k + 1) +
                                 ": processing step " + std::to_string(p.step) + " (1 to 6 expected)",
                             rp.step_line);
        const std::size_t n = static_cast<std::size_t>(p.points);
        p.values.assign(3 * n, 0.0f);
        for (std::size_t i = 0; i < n && i < rp.x.size(); ++i) {
            p.values[3 * i] = rp.x[i];
            p.values[3 * i + 1] = rp.y[i];
            p.values[3 * i + 2] = rp.z[i];
        }
        w.panels.push_back(std::move(p));
    }
    return true;
}

}  // namespace velmor_export
