// The dataset as an ISTP CDF file.
#include "datasetlib/cdf.hpp"

#include <algorithm>
#include <cstring>

#include "cdflib/tt2000.hpp"

namespace datasetlib {

namespace {

using cdflib::DataType;
using cdflib::Entry;

constexpr std::string_view time_units_prefix = "microseconds since 1970-01-01";

bool is_time(const Variable& v) {
    if (v.type != Type::int64) return false;
    const Attribute* u = v.attribute("units");
    return u && u->type == Type::text && u->text.starts_with(time_units_prefix);
}

// Attributes whose text names a variable.
bool names_variable(std::string_view attr) {
    return attr.starts_with("DEPEND_") || attr.starts_with("LABL_PTR_") || attr.starts_with("DELTA_PLUS_VAR") ||
           attr.starts_with("DELTA_MINUS_VAR") || attr.starts_with("COMPONENT_");
}

// Attributes of a time variable that hold times.
bool holds_time(std::string_view attr) {
    return attr == "FILLVAL" || attr == "VALIDMIN" || attr == "VALIDMAX" || attr == "SCALEMIN" || attr == "SCALEMAX";
}

DataType cdf_type(Type t) {
    switch (t) {
    case Type::int32: return DataType::int4;
    case Type::int64: return DataType::int8;
    case Type::float32: return DataType::float32;
    case Type::float64: return DataType::float64;
    case Type::text: return DataType::char_;
    case Type::int8: return DataType::int1;
    }
    return DataType::char_;
}

Entry entry_of(const Attribute& a) {
    if (a.type == Type::text) return Entry::text(a.text);
    return Entry::numbers(cdf_type(a.type), a.numbers);
}

}  // namespace

std::string cdf_name(const std::string& name) { return name == "time" ? "Epoch" : name; }

std::vector<std::string> write_cdf(const Dataset& ds, const std::string& path, const CdfOptions& opt) {
    cdflib::Writer w(path);
    if (opt.gzip_level > 0) w.set_gzip(opt.gzip);
    auto dimension = [&](const std::string& name) -> const Dimension& {
        if (const Dimension* d = ds.dimension(name)) return *d;
        throw cdflib::Error(name + ": no such dimension");
    };
    struct Plan {
        const Variable* v;
        int id;
        bool time, record_variant;
        std::size_t records, per_record;   // values per record
        std::size_t width;                 // characters of a text value
    };
    std::vector<Plan> plans;
    for (const Variable& v : ds.variables) {
        Plan p{&v, -1, is_time(v), false, 1, 1, 1};
        std::vector<std::int32_t> dims;
        for (std::size_t k = 0; k < v.dims.size(); ++k) {
            const Dimension& d = dimension(v.dims[k]);
            if (k == 0 && d.unlimited) {
                p.record_variant = true;
                p.records = d.length;
                continue;
            }
            if (d.length == 0 || d.length > 0x7fffffff)
                throw cdflib::Error(v.name + ": dimension " + d.name + " of length " + std::to_string(d.length));
            dims.push_back(static_cast<std::int32_t>(d.length));
            p.per_record *= d.length;
        }
        if (!p.record_variant) p.records = 1;
        if (v.size() != (p.record_variant ? p.records * p.per_record : p.per_record))
            throw cdflib::Error(v.name + ": the column does not fill its dimensions");
        DataType t = p.time ? DataType::time_tt2000 : cdf_type(v.type);
        if (v.type == Type::text)
            for (const std::string& s : v.text) p.width = std::max(p.width, s.size());
        const bool packed = v.storage.compressed || v.storage.deflate > 0;
        p.id = w.add_variable(cdf_name(v.name), t, static_cast<std::int32_t>(p.width), dims, p.record_variant,
                              packed ? opt.gzip_level : 0);
        plans.push_back(p);
    }
    std::int64_t late = 0, out_of_range = 0;
    for (const Attribute& a : ds.attributes) w.global_entry(a.name, entry_of(a));
    for (const Plan& p : plans) {
        for (const Attribute& a : p.v->attributes) {
            if (p.time && (a.name == "units" || a.name == "calendar" || a.name == "FORMAT")) continue;
            if (p.time && a.name == "UNITS") {
                w.variable_entry(a.name, p.id, Entry::text("ns"));
            } else if (p.time && holds_time(a.name) && a.type == Type::int64) {
                std::vector<std::int64_t> us(a.numbers.size()), tt(a.numbers.size());
                for (std::size_t i = 0; i < us.size(); ++i)
                    us[i] = a.numbers[i] <= -9223372036854775808.0 ? cdflib::tt2000_fill
                                                                   : static_cast<std::int64_t>(a.numbers[i]);
                cdflib::tt2000_from_us(us, tt);
                w.variable_entry(a.name, p.id, Entry::int64s(DataType::time_tt2000, tt));
            } else if (a.type == Type::text && names_variable(a.name)) {
                w.variable_entry(a.name, p.id, Entry::text(cdf_name(a.text)));
            } else {
                w.variable_entry(a.name, p.id, entry_of(a));
            }
        }
        if (p.time) {
            w.variable_entry("TIME_BASE", p.id, Entry::text("J2000"));
            w.variable_entry("TIME_SCALE", p.id, Entry::text("Terrestrial Time"));
            w.variable_entry("REFERENCE_POSITION", p.id, Entry::text("Rotating Earth Geoid"));
        }
    }

    // The values, block by block.
    const std::size_t block = std::max<std::size_t>(1, opt.block_records);
    std::vector<std::int64_t> tt;
    std::vector<char> chars;
    for (const Plan& p : plans) {
        const Variable& v = *p.v;
        for (std::size_t r0 = 0; r0 < p.records; r0 += block) {
            const std::size_t n = std::min(block, p.records - r0);
            const std::size_t i0 = r0 * p.per_record, count = n * p.per_record;
            const void* data = nullptr;
            switch (v.type) {
            case Type::int32: data = v.i32.data() + i0; break;
            case Type::int8: data = v.i8.data() + i0; break;
            case Type::float32: data = v.f32.data() + i0; break;
            case Type::float64: data = v.f64.data() + i0; break;
            case Type::int64:
                if (p.time) {
                    tt.resize(count);
                    late += cdflib::tt2000_from_us(std::span(v.i64).subspan(i0, count), tt, &out_of_range);
                    data = tt.data();
                } else {
                    data = v.i64.data() + i0;
                }
                break;
            case Type::text:
                chars.assign(count * p.width, '\0');
                for (std::size_t k = 0; k < count; ++k)
                    std::memcpy(chars.data() + k * p.width, v.text[i0 + k].data(), v.text[i0 + k].size());
                data = chars.data();
                break;
            }
            w.write_records(p.id, data, static_cast<std::int64_t>(n));
        }
    }
    w.close();

    std::vector<std::string> warnings;
    if (late > 0) {
        const cdflib::LeapRow& last = cdflib::leap_seconds().back();
        warnings.push_back(std::to_string(late) + " time(s) after " + std::to_string(cdflib::known_until_year) + "-" +
                           std::to_string(cdflib::known_until_month) + "-" +
                           std::to_string(cdflib::known_until_day) +
                           ", the last day the leap-second table is known for: written as TT2000 with TAI-UTC " +
                           std::to_string(static_cast<int>(last.offset_s)) +
                           " s, which a leap second announced since would change");
    }
    if (out_of_range > 0)
        warnings.push_back(std::to_string(out_of_range) +
                           " time(s) beyond the reach of TT2000 (some 292 years from 2000): written as the fill value");
    return warnings;
}

}  // namespace datasetlib
