// The CDF face of the export: the core's writer, with zlib for GZIP.
#include <zlib.h>

#include "dataset.hpp"

namespace velmor_export {

namespace {

// A gzip stream (header and trailer) of the data, as CDF's GZIP compression holds it.
std::vector<unsigned char> gzip(std::span<const unsigned char> data, int level) {
    z_stream z{};
    // 15 + 16: a window of 2^15 with the gzip wrapper.
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw cdflib::Error("zlib: cannot start a stream");
    std::vector<unsigned char> out(deflateBound(&z, data.size()) + 32);
    z.next_in = const_cast<unsigned char*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int st = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (st != Z_STREAM_END) throw cdflib::Error("zlib: the block did not compress");
    out.resize(z.total_out);
    return out;
}

}  // namespace

datasetlib::CdfOptions cdf_options(int level) {
    datasetlib::CdfOptions opt;
    if (level > 0) {
        opt.gzip_level = level;
        opt.gzip = gzip;
    }
    return opt;
}

}  // namespace velmor_export
