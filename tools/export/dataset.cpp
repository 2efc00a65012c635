#include "dataset.hpp"

#include <netcdf.h>

#include <algorithm>
#include <vector>

#include "datasetlib/layout.hpp"

namespace velmor_export {

namespace {

using datasetlib::Attribute;
using datasetlib::Dataset;
using datasetlib::Type;
using datasetlib::Variable;

void check(int status, const std::string& what) {
    if (status != NC_NOERR) throw OutputError(what + ": " + nc_strerror(status));
}

nc_type nc_type_of(Type t) {
    switch (t) {
    case Type::int32: return NC_INT;
    case Type::int64: return NC_INT64;
    case Type::float32: return NC_FLOAT;
    case Type::float64: return NC_DOUBLE;
    case Type::text: return NC_STRING;
    case Type::int8: return NC_BYTE;
    }
    return NC_NAT;
}

void put_attribute(int ncid, int varid, const Attribute& a) {
    const char* n = a.name.c_str();
    switch (a.type) {
    case Type::text: check(nc_put_att_text(ncid, varid, n, a.text.size(), a.text.data()), a.name); break;
    case Type::int32: {
        std::vector<int> v(a.numbers.begin(), a.numbers.end());
        check(nc_put_att_int(ncid, varid, n, NC_INT, v.size(), v.data()), a.name);
        break;
    }
    case Type::float32: {
        std::vector<float> v(a.numbers.begin(), a.numbers.end());
        check(nc_put_att_float(ncid, varid, n, NC_FLOAT, v.size(), v.data()), a.name);
        break;
    }
    case Type::float64:
        check(nc_put_att_double(ncid, varid, n, NC_DOUBLE, a.numbers.size(), a.numbers.data()), a.name);
        break;
    case Type::int64: {
        std::vector<long long> v(a.numbers.begin(), a.numbers.end());
        check(nc_put_att_longlong(ncid, varid, n, NC_INT64, v.size(), v.data()), a.name);
        break;
    }
    case Type::int8: {
        std::vector<signed char> v(a.numbers.begin(), a.numbers.end());
        check(nc_put_att_schar(ncid, varid, n, NC_BYTE, v.size(), v.data()), a.name);
        break;
    }
    default: throw OutputError(a.name + ": no attribute of this type");
    }
}

bool same(const Attribute& a, const Attribute& b) {
    return a.name == b.name && a.type == b.type && a.text == b.text && a.numbers == b.numbers;
}

bool along_time(const Variable& v) { return !v.dims.empty() && v.dims.front() == "time"; }

// Writes the values of v at [start, start + count) along its first dimension
// (data: its values from `offset` on, in the layout of the column).
void put_values(int ncid, int id, const Variable& v, std::size_t start0, std::size_t count0, std::size_t inner,
                std::size_t offset) {
    std::size_t start[2] = {start0, 0}, count[2] = {count0, inner};
    switch (v.type) {
    case Type::int32: check(nc_put_vara_int(ncid, id, start, count, v.i32.data() + offset), v.name); break;
    case Type::int64: {
        static_assert(sizeof(long long) == sizeof(std::int64_t));
        check(nc_put_vara_longlong(ncid, id, start, count, reinterpret_cast<const long long*>(v.i64.data() + offset)),
              v.name);
        break;
    }
    case Type::float32: check(nc_put_vara_float(ncid, id, start, count, v.f32.data() + offset), v.name); break;
    case Type::int8:
        check(nc_put_vara_schar(ncid, id, start, count, reinterpret_cast<const signed char*>(v.i8.data()) + offset),
              v.name);
        break;
    case Type::float64: check(nc_put_vara_double(ncid, id, start, count, v.f64.data() + offset), v.name); break;
    case Type::text: {
        std::vector<const char*> p;
        for (std::size_t i = offset; i < v.text.size(); ++i) p.push_back(v.text[i].c_str());
        check(nc_put_vara_string(ncid, id, start, count, p.data()), v.name);
        break;
    }
    }
}

}  // namespace

NetcdfStream::NetcdfStream(const std::string& path, int deflate) : deflate_(deflate), path_(path) {
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid_), path);
    writer_ = std::thread([this] { write_blocks(); });
}

NetcdfStream::~NetcdfStream() {
    {
        // Not finished: the blocks still waiting are not written.
        std::lock_guard<std::mutex> lock(m_);
        queue_.clear();
    }
    stop();
    if (ncid_ >= 0) nc_abort(ncid_);
}

void NetcdfStream::stop() {
    {
        std::lock_guard<std::mutex> lock(m_);
        done_ = true;
    }
    ready_.notify_all();
    space_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void NetcdfStream::block(Dataset&& part, std::size_t first, std::size_t count) {
    std::unique_lock<std::mutex> lock(m_);
    space_.wait(lock, [this] { return error_ || queue_.size() < queued; });
    if (error_) std::rethrow_exception(error_);
    queue_.push_back(Block{std::move(part), first, count});
    lock.unlock();
    ready_.notify_one();
}

void NetcdfStream::write_blocks() {
    while (true) {
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [this] { return done_ || !queue_.empty(); });
        // The blocks given are all written before the end.
        if (queue_.empty()) return;
        const Block b = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        space_.notify_one();
        try {
            write_block(b);
        } catch (...) {
            lock.lock();
            error_ = std::current_exception();
            queue_.clear();
            lock.unlock();
            space_.notify_all();
            return;
        }
    }
}

void NetcdfStream::define(const Dataset& ds) {
    const std::size_t dims_before = dimids_.size(), vars_before = varids_.size();
    if (dims_before == ds.dimensions.size() && vars_before == ds.variables.size()) return;
    for (std::size_t i = dims_before; i < ds.dimensions.size(); ++i) {
        const datasetlib::Dimension& d = ds.dimensions[i];
        int id = -1;
        check(nc_def_dim(ncid_, d.name.c_str(), d.unlimited ? NC_UNLIMITED : d.length, &id), d.name);
        dim_names_.push_back(d.name);
        dimids_.push_back(id);
    }
    for (std::size_t k = vars_before; k < ds.variables.size(); ++k) {
        const Variable& v = ds.variables[k];
        std::vector<int> dims;
        std::vector<std::size_t> lens;
        for (const std::string& d : v.dims) {
            const auto at = std::find(dim_names_.begin(), dim_names_.end(), d);
            if (at == dim_names_.end()) throw OutputError(d + ": no such dimension");
            const std::size_t i = static_cast<std::size_t>(at - dim_names_.begin());
            dims.push_back(dimids_[i]);
            lens.push_back(ds.dimensions[i].length);
        }
        int id = -1;
        check(nc_def_var(ncid_, v.name.c_str(), nc_type_of(v.type), static_cast<int>(dims.size()), dims.data(), &id),
              v.name);
        if (v.storage.chunk > 0) {
            std::vector<std::size_t> chunk = lens;
            chunk[0] = v.storage.chunk;
            check(nc_def_var_chunking(ncid_, id, NC_CHUNKED, chunk.data()), v.name);
            // The blocks are whole chunks, each written once: none is cached (a
            // cache smaller than a chunk sends the chunks straight to the file,
            // without a copy held for the close).
            check(nc_set_var_chunk_cache(ncid_, id, 1, 1, 1.0f), v.name);
        }
        if (v.storage.deflate > 0) check(nc_def_var_deflate(ncid_, id, 1, 1, v.storage.deflate), v.name);
        else if (v.storage.compressed && deflate_ > 0) check(nc_def_var_deflate(ncid_, id, 1, 1, deflate_), v.name);
        // Strings have no fill mode to turn off.
        if (!v.storage.fill && v.type != Type::text) check(nc_def_var_fill(ncid_, id, NC_NOFILL, nullptr), v.name);
        for (const Attribute& a : v.attributes) put_attribute(ncid_, id, a);
        varids_.push_back(id);
        written_.push_back(v.attributes);
    }
    check(nc_enddef(ncid_), "enddef");
}

void NetcdfStream::write_block(const Block& b) {
    const std::size_t known = varids_.size();
    define(b.part);
    for (std::size_t k = 0; k < b.part.variables.size(); ++k) {
        const Variable& named = b.part.variables[k];
        if (!along_time(named)) continue;
        // Epoch: time's values, written under its own name.
        const Variable& v = b.part.values_of(named);
        const std::size_t inner = v.dims.size() > 1 ? 3 : 1;
        if (v.size() != inner * b.count) throw OutputError(v.name + ": the block does not fill its dimensions");
        // A variable met first after samples were written: the fill value there, a block at a time.
        if (k >= known && b.first > 0) {
            if (v.type != Type::float32) throw OutputError(v.name + ": no fill value to write before its first block");
            Variable fill;
            fill.name = v.name;
            fill.type = v.type;
            fill.f32.assign(inner * std::min(b.first, b.count), datasetlib::layout::fill_value);
            for (std::size_t at = 0; at < b.first;) {
                const std::size_t n = std::min(b.first - at, b.count);
                put_values(ncid_, varids_[k], fill, at, n, inner, 0);
                at += n;
            }
        }
        put_values(ncid_, varids_[k], v, b.first, b.count, inner, 0);
    }
}

void NetcdfStream::finish(const Dataset& ds) {
    stop();
    if (error_) std::rethrow_exception(error_);
    define(ds);
    // The attributes known only at the end (the data's extremes): the first
    // that changed and those after it are written again, in their order.
    for (std::size_t k = 0; k < ds.variables.size(); ++k) {
        const std::vector<Attribute>& now = ds.variables[k].attributes;
        const std::vector<Attribute>& before = written_[k];
        std::size_t i = 0;
        while (i < now.size() && i < before.size() && same(now[i], before[i])) ++i;
        if (i == now.size() && i == before.size()) continue;
        for (std::size_t j = i; j < before.size(); ++j)
            check(nc_del_att(ncid_, varids_[k], before[j].name.c_str()), before[j].name);
        for (std::size_t j = i; j < now.size(); ++j) put_attribute(ncid_, varids_[k], now[j]);
    }
    for (const Attribute& a : ds.attributes) put_attribute(ncid_, NC_GLOBAL, a);

    for (std::size_t k = 0; k < ds.variables.size(); ++k) {
        const Variable& v = ds.variables[k];
        if (along_time(v)) {
            if (v.size() != 0) throw OutputError(v.name + ": values along time left out of the blocks");
            continue;
        }
        std::size_t count[2] = {0, 1};
        for (std::size_t d = 0; d < v.dims.size(); ++d) {
            const datasetlib::Dimension* dim = ds.dimension(v.dims[d]);
            if (!dim) throw OutputError(v.dims[d] + ": no such dimension");
            count[d] = dim->length;
        }
        if (v.size() != count[0] * count[1]) throw OutputError(v.name + ": the column does not fill its dimensions");
        if (count[0] == 0) continue;
        put_values(ncid_, varids_[k], v, 0, count[0], count[1], 0);
    }
    const int st = nc_close(ncid_);
    ncid_ = -1;
    check(st, "close");
}

void report_single(const datasetlib::Dataset& ds, const std::string& input, const std::string& output,
                   const std::vector<std::string>& output_warnings, std::ostream& out, std::ostream& err) {
    const datasetlib::Counts& c = ds.counts;
    for (const std::string& w : ds.warnings) err << "velmor_export: " << input << ": " << w << "\n";
    for (const std::string& w : output_warnings) err << "velmor_export: " << output << ": " << w << "\n";
    std::string vars;
    for (const std::string& v : ds.data_variables()) vars += (vars.empty() ? "" : ", ") + v;
    if (!c.has_header) {
        err << "velmor_export: " << input << ": no header and no window in the file\n";
    } else if (c.windows == 0) {
        err << "velmor_export: " << input << ": no window in the file\n";
    } else if (c.samples == 0) {
        err << "velmor_export: " << input << ": no panel in the file: the dataset holds the window table and no samples\n";
    } else if (c.windows_without_panel > 0) {
        err << "velmor_export: " << input << ": " << c.windows_without_panel << " window(s) without panel\n";
    }
    if (c.windows_after_gap > 0)
        err << "velmor_export: " << input << ": " << c.windows_after_gap
            << " window(s) follow a gap or a step back in time (see window_gap)\n";
    out << "velmor_export: wrote " << output << ": " << c.windows << " window(s), " << c.samples << " sample(s)"
        << (vars.empty() ? std::string() : ", " + vars) << "\n";
}

}  // namespace velmor_export
