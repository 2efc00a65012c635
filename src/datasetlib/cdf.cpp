// The dataset as an ISTP CDF file.
#include "datasetlib/cdf.hpp"

#include <algorithm>
#include <cstring>

#include "cdflib/tt2000.hpp"
#include "datasetlib/layout.hpp"

namespace datasetlib {

namespace {

using cdflib::DataType;
using cdflib::Entry;

// Matched as a prefix, so units that go on after the date, such as a time of day, still count.
constexpr std::string_view time_units_prefix = "microseconds since 1970-01-01";
// What a time variable's comment (which tells how its POSIX times were made) says of them here.
constexpr std::string_view tt2000_comment =
    " Written as TT2000 from those times with the leap-second table: across a leap second, two times one "
    "POSIX second apart are two TT2000 seconds apart.";

// Both the int64 type and the units text are needed; an int64 count with other units stays a plain
// CDF integer.
bool is_time(const Variable& v) {
    if (v.type != Type::int64) return false;
    const Attribute* u = v.attribute("units");
    return u && u->type == Type::text && u->text.starts_with(time_units_prefix);
}

// Attributes whose text names a variable.
bool names_variable(std::string_view attr) {
    // Prefix matches, so DEPEND_0, DEPEND_1 and so on all pass; attributes() sends these texts
    // through cdf_name so that they still point at a variable of the file.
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
    // Reached only for a value outside the enumerators, since each of them returns above.
    return DataType::char_;
}

Entry entry_of(const Attribute& a) {
    if (a.type == Type::text) return Entry::text(a.text);
    return Entry::numbers(cdf_type(a.type), a.numbers);
}

}  // namespace

std::string cdf_name(const std::string& name) { return name == "time" ? "Epoch" : name; }

// State kept from one block to the next: the open writer, one Plan for each variable met, and the
// counts behind the warnings. plan() defines a variable, write() and fill_to() append records to
// it, and attributes() adds its entries. How far a variable has got is not kept here but asked of
// the writer with w.records(id).
struct CdfStream::Impl {
    cdflib::Writer w;
    CdfOptions opt;
    struct Plan {
        // The dataset's name, not the CDF one: plan() searches by it, while cdf_name is applied
        // only when the variable is defined.
        std::string name;
        int id;
        bool time, record_variant;
        std::size_t per_record;   // values per record
        std::size_t width;        // characters of a text value
    };
    std::vector<Plan> plans;
    // Running totals over all calls of write(), so warnings() is complete only after the last
    // values are written.
    std::int64_t late = 0, out_of_range = 0, early = 0;
    // Scratch columns reused from block to block; write() points the writer at them, so their
    // content must stand until write_records returns.
    std::vector<std::int64_t> tt;
    std::vector<char> chars;

    Impl(const std::string& path, const CdfOptions& o) : w(path), opt(o) {
        if (opt.gzip_level > 0) w.set_gzip(opt.gzip);
    }

    // The netCDF file's Epoch is time under the name ISTP gives it: in CDF,
    // time itself is named Epoch (and the pointers to either name it), so
    // the second name is left out, whether the builder's (a column the same
    // as time) or a dataset's from Python (a variable Epoch beside time).
    static bool left_out(const Variable& v, const Dataset& ds) {
        // A variable named Epoch with no time beside it is kept, since nothing else then takes
        // that name.
        return !v.same_as.empty() || (v.name == "Epoch" && ds.variable("time"));
    }

    // The records a variable has in all: its record dimension's length, or one.
    static std::size_t records_of(const Variable& v, const Dataset& ds) {
        if (v.dims.empty()) return 1;
        const Dimension* d = ds.dimension(v.dims.front());
        if (!d) throw cdflib::Error(v.dims.front() + ": no such dimension");
        // A first dimension of fixed length is part of the record: labels along a component
        // dimension of length 3 are one record of three values, not three records.
        return d->unlimited ? d->length : 1;
    }

    // The variable's plan, defined at its first sight.
    Plan& plan(const Variable& v, const Dataset& ds) {
        // The reference returned points into plans, and defining another variable may move that
        // vector, so callers fetch it again for each variable instead of holding it.
        for (Plan& p : plans)
            if (p.name == v.name) return p;
        // Width starts at 1, so a text variable whose values are all empty still gets one
        // character per value.
        Plan p{v.name, -1, is_time(v), false, 1, 1};
        std::vector<std::int32_t> dims;
        for (std::size_t k = 0; k < v.dims.size(); ++k) {
            const Dimension* d = ds.dimension(v.dims[k]);
            if (!d) throw cdflib::Error(v.dims[k] + ": no such dimension");
            // Only the first dimension can be the record. An unlimited one further back is treated
            // as fixed, with the length it has at this moment.
            if (k == 0 && d->unlimited) {
                p.record_variant = true;
                continue;
            }
            // CDF dimension sizes go to the writer as int32, and a length of 0 would make
            // per_record 0.
            if (d->length == 0 || d->length > 0x7fffffff)
                throw cdflib::Error(v.name + ": dimension " + d->name + " of length " + std::to_string(d->length));
            dims.push_back(static_cast<std::int32_t>(d->length));
            // For dims (time, component) with three components, dims ends as {3} and per_record as
            // 3; with time alone, dims is empty and per_record stays 1.
            p.per_record *= d->length;
        }
        if (v.type == Type::text)
            for (const std::string& s : v.text) p.width = std::max(p.width, s.size());
        const bool packed = v.storage.compressed || v.storage.deflate > 0;
        p.id = w.add_variable(cdf_name(v.name), p.time ? DataType::time_tt2000 : cdf_type(v.type),
                              static_cast<std::int32_t>(p.width), dims, p.record_variant,
                              packed ? opt.gzip_level : 0);
        plans.push_back(p);
        return plans.back();
    }

    // Writes n records of v from its record r0 (the column holding them from index r0 * per_record).
    void write(const Plan& p, const Variable& v, std::size_t r0, std::size_t n) {
        // At least one record, or the loop below would never advance when block_records is 0.
        const std::size_t block = std::max<std::size_t>(1, opt.block_records);
        for (std::size_t done = 0; done < n;) {
            const std::size_t m = std::min(block, n - done);
            // Records become column indexes here: record 65536 of a variable with 3 values per
            // record starts at index 196608.
            const std::size_t i0 = (r0 + done) * p.per_record, count = m * p.per_record;
            const void* data = nullptr;
            switch (v.type) {
            case Type::int32: data = v.i32.data() + i0; break;
            case Type::int8: data = v.i8.data() + i0; break;
            case Type::float32: data = v.f32.data() + i0; break;
            case Type::float64: data = v.f64.data() + i0; break;
            case Type::int64:
                if (p.time) {
                    tt.resize(count);
                    const auto in = std::span(v.i64).subspan(i0, count);
                    late += cdflib::tt2000_from_us(in, tt, &out_of_range);
                    // Fill values are left out of the count, as they compare as very early times
                    // without being times.
                    early += std::count_if(in.begin(), in.end(), [](std::int64_t t) {
                        return t < cdflib::whole_seconds_from_us && t != cdflib::tt2000_fill;
                    });
                    data = tt.data();
                } else {
                    data = v.i64.data() + i0;
                }
                break;
            case Type::text:
                // Clearing the whole buffer gives the NUL padding and removes the texts of the
                // block before: with width 5, a text of two characters is followed by three NULs.
                chars.assign(count * p.width, '\0');
                for (std::size_t k = 0; k < count; ++k)
                    std::memcpy(chars.data() + k * p.width, v.text[i0 + k].data(), v.text[i0 + k].size());
                data = chars.data();
                break;
            }
            w.write_records(p.id, data, static_cast<std::int64_t>(m));
            done += m;
        }
    }

    // The fill value at the records of v from those written up to `upto`.
    void fill_to(const Plan& p, const Variable& v, std::size_t upto) {
        const auto have = static_cast<std::size_t>(w.records(p.id));
        // Makes the call harmless for a variable that is already up to date, so callers need not
        // check first.
        if (have >= upto) return;
        Variable fill;
        fill.name = v.name;
        fill.type = v.type;
        // One column of at most a block is made and written repeatedly: for 150000 missing records
        // and blocks of 65536, the pieces are 65536, 65536 and 18928.
        const std::size_t n = std::min(upto - have, std::max<std::size_t>(1, opt.block_records));
        if (v.type == Type::float32) {
            fill.f32.assign(n * p.per_record, layout::fill_value);
        } else {
            const Attribute* f = v.attribute("FILLVAL");
            // Other types than float32 need exactly one numeric FILLVAL. Texts and time variables
            // are refused, so a gap in them ends the export with an error.
            if (!f || f->numbers.size() != 1 || v.type == Type::text || p.time)
                throw cdflib::Error(v.name + ": no fill value to write where it has no values");
            const double x = f->numbers[0];
            if (v.type == Type::float64) fill.f64.assign(n * p.per_record, x);
            else if (v.type == Type::int32) fill.i32.assign(n * p.per_record, static_cast<std::int32_t>(x));
            else if (v.type == Type::int8) fill.i8.assign(n * p.per_record, static_cast<std::int8_t>(x));
            else fill.i64.assign(n * p.per_record, static_cast<std::int64_t>(x));
        }
        for (std::size_t at = have; at < upto;) {
            const std::size_t m = std::min(n, upto - at);
            // Always from record 0, because the fill column holds only n records however far the
            // variable has got.
            write(p, fill, 0, m);
            at += m;
        }
    }

    // Needs the variable's id, so plan() must have run. Entries keep the dataset's order, with the
    // time variable's own additions last.
    void attributes(const Plan& p, const Variable& v) {
        for (const Attribute& a : v.attributes) {
            // These two describe microseconds since 1970, which the TT2000 values no longer are.
            if (p.time && (a.name == "units" || a.name == "calendar")) continue;
            if (p.time && a.name == "UNITS") {
                w.variable_entry(a.name, p.id, Entry::text("ns"));
            } else if (p.time && a.name == "FORMAT") {
                // Nanoseconds in int64: 19 digits and a sign.
                w.variable_entry(a.name, p.id, Entry::text("I20"));
            } else if (p.time && a.name == "comment" && a.type == Type::text) {
                w.variable_entry(a.name, p.id, Entry::text(a.text + std::string(tt2000_comment)));
            } else if (p.time && holds_time(a.name) && a.type == Type::int64) {
                std::vector<std::int64_t> us(a.numbers.size()), t(a.numbers.size());
                // The numbers are doubles; anything at or below -2^63 becomes the fill value
                // before the cast, which is undefined for values int64 cannot hold.
                for (std::size_t i = 0; i < us.size(); ++i)
                    us[i] = a.numbers[i] <= -9223372036854775808.0 ? cdflib::tt2000_fill
                                                                   : static_cast<std::int64_t>(a.numbers[i]);
                // The count of late times is dropped here and no out-of-range counter is passed,
                // so the warnings speak of written values only, not of attributes.
                cdflib::tt2000_from_us(us, t);
                w.variable_entry(a.name, p.id, Entry::int64s(DataType::time_tt2000, t));
            } else if (a.type == Type::text && names_variable(a.name)) {
                // time's DEPEND_0 "Epoch" would name itself here.
                if (cdf_name(a.text) == cdf_name(v.name)) continue;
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

    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        if (late > 0) {
            const cdflib::LeapRow& last = cdflib::leap_seconds().back();
            out.push_back(std::to_string(late) + " time(s) after " + std::to_string(cdflib::known_until_year) + "-" +
                          std::to_string(cdflib::known_until_month) + "-" + std::to_string(cdflib::known_until_day) +
                          ", the last day the leap-second table is known for: written as TT2000 with TAI-UTC " +
                          std::to_string(static_cast<int>(last.offset_s)) +
                          " s, which a leap second announced since would change");
        }
        if (early > 0)
            out.push_back(std::to_string(early) +
                          " time(s) before 1972-01-01, when TAI-UTC was no whole number of seconds: written as TT2000 "
                          "with the rates of the 1960s, which readers do not all apply alike (one may read such a "
                          "time back up to a second apart)");
        if (out_of_range > 0)
            out.push_back(std::to_string(out_of_range) +
                          " time(s) beyond the reach of TT2000 (some 292 years from 2000): written as the fill value");
        return out;
    }
};

CdfStream::CdfStream(const std::string& path, const CdfOptions& opt) : impl_(std::make_unique<Impl>(path, opt)) {}
// Defined here, where Impl is complete, because unique_ptr cannot delete the type that the header
// only declares.
CdfStream::~CdfStream() = default;

void CdfStream::block(Dataset&& part, std::size_t first, std::size_t count) {
    for (const Variable& v : part.variables) {
        // Variables not along time carry no values in a block and wait for finish().
        if (v.dims.empty() || v.dims.front() != "time" || Impl::left_out(v, part)) continue;
        Impl::Plan& p = impl_->plan(v, part);
        if (v.size() != count * p.per_record) throw cdflib::Error(v.name + ": the block does not fill its dimensions");
        // Catches up a variable first met in this block: with first at 65536 and no records yet,
        // 65536 fill records go in before its values. One met in every block before has nothing to
        // fill.
        impl_->fill_to(p, v, first);
        // Starts at 0, not at first, since the block's columns hold only its own samples.
        impl_->write(p, v, 0, count);
    }
}

// Serves both ways of writing: after blocks, the columns along time come empty and are already in
// the file; for a whole dataset, they are written here.
std::vector<std::string> CdfStream::finish(const Dataset& ds) {
    Impl& m = *impl_;
    // The variables along time first, as the blocks define them, their
    // values (when not handed as blocks) block by block in turn, as the
    // blocks come: a file written whole is the file streamed.
    std::vector<const Variable*> along, rest;
    for (const Variable& v : ds.variables)
        if (!Impl::left_out(v, ds)) (!v.dims.empty() && v.dims.front() == "time" ? along : rest).push_back(&v);
    auto check_full = [&](const Variable& v, const Impl::Plan& p, std::size_t total) {
        if (v.size() != total * p.per_record) throw cdflib::Error(v.name + ": the column does not fill its dimensions");
    };
    const Dimension* time = ds.dimension("time");
    const std::size_t samples = time ? time->length : 0;
    const std::size_t block = std::max<std::size_t>(1, m.opt.block_records);
    for (const Variable* v : along) {
        // Defines every variable along time before any values are written, so their order in the
        // file follows the dataset's.
        const Impl::Plan& p = m.plan(*v, ds);
        // An empty column is let through: its samples came as blocks, or it gets fill values
        // below.
        if (v->size() > 0) check_full(*v, p, samples);
    }
    for (std::size_t r0 = 0; r0 < samples; r0 += block)
        for (const Variable* v : along) {
            const Impl::Plan& p = m.plan(*v, ds);
            // Writes only where the variable's records end exactly at this block's start, which
            // keeps a column already in the file from being appended again. For 150000 samples in
            // blocks of 65536, r0 is 0, 65536 and 131072, the last block holding 18928.
            if (v->size() > 0 && static_cast<std::size_t>(m.w.records(p.id)) == r0)
                m.write(p, *v, r0, std::min(block, samples - r0));
        }
    for (const Variable* v : along) m.fill_to(m.plan(*v, ds), *v, samples);   // never given a block
    for (const Variable* vp : rest) {
        const Variable& v = *vp;
        const Impl::Plan& p = m.plan(v, ds);
        const std::size_t total = Impl::records_of(v, ds);
        if (v.size() > 0) {
            check_full(v, p, total);
            m.write(p, v, 0, total);
        } else {
            // A table of no records is defined and left empty, as fill_to has nothing to do for a
            // total of 0; a variable that does not vary by record gets one record of fill.
            m.fill_to(p, v, total);
        }
    }
    for (const Attribute& a : ds.attributes) m.w.global_entry(a.name, entry_of(a));
    for (const Variable& v : ds.variables)
        if (!Impl::left_out(v, ds)) m.attributes(m.plan(v, ds), v);
    // After the last entry, as closing ends the writing; the warnings need only the counters and
    // the leap-second table.
    m.w.close();
    return m.warnings();
}

std::vector<std::string> write_cdf(const Dataset& ds, const std::string& path, const CdfOptions& opt) {
    // No block() is called on this stream, so finish() finds no records and writes every column
    // itself.
    return CdfStream(path, opt).finish(ds);
}

}  // namespace datasetlib
