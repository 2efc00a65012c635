#include "dataset.hpp"

#include <netcdf.h>

#include <vector>

namespace velmor_export {

namespace {

using datasetlib::Attribute;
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
    default: throw OutputError(a.name + ": no attribute of this type");
    }
}

// Closes the file on every way out; abandoned unless completed.
struct File {
    int ncid = -1;
    ~File() {
        if (ncid >= 0) nc_abort(ncid);
    }
};

}  // namespace

void write_netcdf(const datasetlib::Dataset& ds, const std::string& path, int deflate) {
    File f;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &f.ncid), path);
    const int ncid = f.ncid;

    std::vector<int> dimids;
    std::vector<std::size_t> dimlen;
    auto dim_of = [&](const std::string& name, std::size_t& len) {
        for (std::size_t i = 0; i < ds.dimensions.size(); ++i)
            if (ds.dimensions[i].name == name) {
                len = ds.dimensions[i].length;
                return dimids[i];
            }
        throw OutputError(name + ": no such dimension");
    };
    for (const datasetlib::Dimension& d : ds.dimensions) {
        int id = -1;
        check(nc_def_dim(ncid, d.name.c_str(), d.unlimited ? NC_UNLIMITED : d.length, &id), d.name);
        dimids.push_back(id);
    }

    std::vector<int> varids;
    for (const Variable& v : ds.variables) {
        std::vector<int> dims;
        std::vector<std::size_t> lens;
        for (const std::string& d : v.dims) {
            std::size_t len = 0;
            dims.push_back(dim_of(d, len));
            lens.push_back(len);
        }
        int id = -1;
        check(nc_def_var(ncid, v.name.c_str(), nc_type_of(v.type), static_cast<int>(dims.size()), dims.data(), &id),
              v.name);
        if (v.storage.chunk > 0) {
            std::vector<std::size_t> chunk = lens;
            chunk[0] = v.storage.chunk;
            check(nc_def_var_chunking(ncid, id, NC_CHUNKED, chunk.data()), v.name);
            // Each variable is written whole, once: no chunk is met twice, so
            // none is cached (a cache smaller than a chunk sends the chunks
            // straight to the file, without a copy held for the close).
            check(nc_set_var_chunk_cache(ncid, id, 1, 1, 1.0f), v.name);
        }
        if (v.storage.deflate > 0) check(nc_def_var_deflate(ncid, id, 1, 1, v.storage.deflate), v.name);
        else if (v.storage.compressed && deflate > 0) check(nc_def_var_deflate(ncid, id, 1, 1, deflate), v.name);
        // Strings have no fill mode to turn off.
        if (!v.storage.fill && v.type != Type::text) check(nc_def_var_fill(ncid, id, NC_NOFILL, nullptr), v.name);
        for (const Attribute& a : v.attributes) put_attribute(ncid, id, a);
        varids.push_back(id);
    }
    for (const Attribute& a : ds.attributes) put_attribute(ncid, NC_GLOBAL, a);
    check(nc_enddef(ncid), "enddef");

    for (std::size_t k = 0; k < ds.variables.size(); ++k) {
        const Variable& v = ds.variables[k];
        const int id = varids[k];
        std::size_t start[2] = {0, 0}, count[2] = {0, 0};
        for (std::size_t d = 0; d < v.dims.size(); ++d) dim_of(v.dims[d], count[d]);
        std::size_t total = 1;
        for (std::size_t d = 0; d < v.dims.size(); ++d) total *= count[d];
        if (v.size() != total) throw OutputError(v.name + ": the column does not fill its dimensions");
        if (count[0] == 0) continue;
        switch (v.type) {
        case Type::int32: check(nc_put_vara_int(ncid, id, start, count, v.i32.data()), v.name); break;
        case Type::int64: {
            static_assert(sizeof(long long) == sizeof(std::int64_t));
            check(nc_put_vara_longlong(ncid, id, start, count, reinterpret_cast<const long long*>(v.i64.data())),
                  v.name);
            break;
        }
        case Type::float32: check(nc_put_vara_float(ncid, id, start, count, v.f32.data()), v.name); break;
        case Type::float64: check(nc_put_vara_double(ncid, id, start, count, v.f64.data()), v.name); break;
        case Type::text: {
            std::vector<const char*> p;
            for (const std::string& s : v.text) p.push_back(s.c_str());
            check(nc_put_vara_string(ncid, id, start, count, p.data()), v.name);
            break;
        }
        }
    }
    const int st = nc_close(ncid);
    f.ncid = -1;
    check(st, "close");
}

}  // namespace velmor_export
