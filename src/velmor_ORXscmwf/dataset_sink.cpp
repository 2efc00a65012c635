// The dataset sink: each window handed to the run's dataset builder.
#include "velmor_ORXscmwf/dataset_sink.hpp"

namespace velmor {

void DatasetSink::window(const WindowResult& r) {
    if (r.header) {
        builder_.header(*r.header);
        asked_ = r.header->nbseq;
    }
    datasetlib::RunWindow w;
    w.iseq = r.iseq;
    w.njul00 = r.njul00;
    w.iday = r.iday, w.imonth = r.imonth, w.iyear = r.iyear;
    w.ih = r.ih, w.im = r.im, w.is = r.is, w.ims = r.ims, w.imicro = r.imicro;
    w.iano = r.iano;
    w.has_panel = r.has_panel;
    if (r.has_panel) {
        w.step = r.step;
        w.title = r.title;
        w.dt = r.dt;
        w.ncurv = r.ncurv;
        const std::size_t n = r.n > 0 ? static_cast<std::size_t>(r.n) : 0;
        w.x = r.x.first(std::min(n, r.x.size()));
        w.y = r.y.first(std::min(n, r.y.size()));
        w.z = r.z.first(std::min(n, r.z.size()));
    }
    builder_.window(w);
    ++windows_;
}

datasetlib::Dataset DatasetSink::finish(const std::string& name, const datasetlib::Provenance& prov) {
    return builder_.finish(name, prov);
}

}  // namespace velmor
