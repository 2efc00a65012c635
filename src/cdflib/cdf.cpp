// The writer of CDF version 3 files.
#include "cdflib/cdf.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "cdflib/tt2000.hpp"

namespace cdflib {

namespace {

// The internal records as the description lays them out (offsets from the
// record's start; size 0: an array whose length the record's counts give).
constexpr FieldRow rows[] = {
    {"CDR", "RecordSize", 0, 8},    {"CDR", "RecordType", 8, 4},  {"CDR", "GDRoffset", 12, 8},
    {"CDR", "Version", 20, 4},      {"CDR", "Release", 24, 4},    {"CDR", "Encoding", 28, 4},
    {"CDR", "Flags", 32, 4},        {"CDR", "rfuA", 36, 4},       {"CDR", "rfuB", 40, 4},
    {"CDR", "Increment", 44, 4},    {"CDR", "Identifier", 48, 4}, {"CDR", "rfuE", 52, 4},
    {"CDR", "Copyright", 56, 256},

    {"GDR", "RecordSize", 0, 8},    {"GDR", "RecordType", 8, 4},  {"GDR", "rVDRhead", 12, 8},
    {"GDR", "zVDRhead", 20, 8},     {"GDR", "ADRhead", 28, 8},    {"GDR", "eof", 36, 8},
    {"GDR", "NrVars", 44, 4},       {"GDR", "NumAttr", 48, 4},    {"GDR", "rMaxRec", 52, 4},
    {"GDR", "rNumDims", 56, 4},     {"GDR", "NzVars", 60, 4},     {"GDR", "UIRhead", 64, 8},
    {"GDR", "rfuC", 72, 4},         {"GDR", "LeapSecondLastUpdated", 76, 4}, {"GDR", "rfuE", 80, 4},
    {"GDR", "rDimSizes", 84, 0},

    {"ADR", "RecordSize", 0, 8},    {"ADR", "RecordType", 8, 4},  {"ADR", "ADRnext", 12, 8},
    {"ADR", "AgrEDRhead", 20, 8},   {"ADR", "Scope", 28, 4},      {"ADR", "Num", 32, 4},
    {"ADR", "NgrEntries", 36, 4},   {"ADR", "MAXgrEntry", 40, 4}, {"ADR", "rfuA", 44, 4},
    {"ADR", "AzEDRhead", 48, 8},    {"ADR", "NzEntries", 56, 4},  {"ADR", "MAXzEntry", 60, 4},
    {"ADR", "rfuE", 64, 4},         {"ADR", "Name", 68, 256},

    {"AEDR", "RecordSize", 0, 8},   {"AEDR", "RecordType", 8, 4}, {"AEDR", "AEDRnext", 12, 8},
    {"AEDR", "AttrNum", 20, 4},     {"AEDR", "DataType", 24, 4},  {"AEDR", "Num", 28, 4},
    {"AEDR", "NumElems", 32, 4},    {"AEDR", "NumStrings", 36, 4}, {"AEDR", "rfuB", 40, 4},
    {"AEDR", "rfuC", 44, 4},        {"AEDR", "rfuD", 48, 4},      {"AEDR", "rfuE", 52, 4},
    {"AEDR", "Value", 56, 0},

    {"zVDR", "RecordSize", 0, 8},   {"zVDR", "RecordType", 8, 4}, {"zVDR", "VDRnext", 12, 8},
    {"zVDR", "DataType", 20, 4},    {"zVDR", "MaxRec", 24, 4},    {"zVDR", "VXRhead", 28, 8},
    {"zVDR", "VXRtail", 36, 8},     {"zVDR", "Flags", 44, 4},     {"zVDR", "SRecords", 48, 4},
    {"zVDR", "rfuB", 52, 4},        {"zVDR", "rfuC", 56, 4},      {"zVDR", "rfuF", 60, 4},
    {"zVDR", "NumElems", 64, 4},    {"zVDR", "Num", 68, 4},       {"zVDR", "CPRorSPRoffset", 72, 8},
    {"zVDR", "BlockingFactor", 80, 4}, {"zVDR", "Name", 84, 256}, {"zVDR", "zNumDims", 340, 4},
    {"zVDR", "zDimSizes", 344, 0},  // then DimVarys, zNumDims of them

    {"VXR", "RecordSize", 0, 8},    {"VXR", "RecordType", 8, 4},  {"VXR", "VXRnext", 12, 8},
    {"VXR", "Nentries", 20, 4},     {"VXR", "NusedEntries", 24, 4}, {"VXR", "First", 28, 0},  // then Last, Offset

    {"VVR", "RecordSize", 0, 8},    {"VVR", "RecordType", 8, 4},  {"VVR", "Records", 12, 0},

    {"CPR", "RecordSize", 0, 8},    {"CPR", "RecordType", 8, 4},  {"CPR", "cType", 12, 4},
    {"CPR", "rfuA", 16, 4},         {"CPR", "pCount", 20, 4},     {"CPR", "cParms", 24, 0},

    {"CVVR", "RecordSize", 0, 8},   {"CVVR", "RecordType", 8, 4}, {"CVVR", "rfuA", 12, 4},
    {"CVVR", "cSize", 16, 8},       {"CVVR", "data", 24, 0},
};

// Fixed part of each record: the offset of its first array (or its end).
int fixed_size(std::string_view record) {
    // The largest end among the record's rows is its length. CDR ends at 56 + 256 = 312; zVDR ends
    // at 344, because its closing array row has size 0 and adds only its offset. A kind that isn't
    // in the table gives 0.
    int size = 0;
    for (const FieldRow& r : rows)
        if (r.record == record) size = std::max(size, r.offset + r.size);
    return size;
}
// Linear search over the table for one row. A misspelt record or field name throws at run time
// instead of writing to a wrong place. The returned reference points into the constant table, so
// it stays valid.
const FieldRow& field(std::string_view record, std::string_view name) {
    for (const FieldRow& r : rows)
        if (r.record == record && r.name == name) return r;
    throw Error("no field " + std::string(name) + " in " + std::string(record));
}

constexpr int encoding_ibmpc = 6;       // little-endian values
constexpr int flags_row_major_single_file = 3;
constexpr int scope_global = 1, scope_variable = 2;
constexpr int gzip_ctype = 5;
constexpr int vxr_entries = 256;        // index entries per VXR, chained
constexpr std::string_view copyright = "Common Data Format (CDF), written by velmor_ORXscmwf";

// One record being made: its bytes and its kind (for the field offsets).
struct Record {
    std::string_view kind;
    // The whole record, fixed part first and then the extra bytes asked for arrays. It starts as
    // zeros, so any field not set and the unused tail of a name are written as zero bytes.
    std::vector<unsigned char> b;
    Record(std::string_view k, std::size_t extra) : kind(k), b(static_cast<std::size_t>(fixed_size(k)) + extra, 0) {
        set("RecordSize", static_cast<std::int64_t>(b.size()));
    }
    // Writes the low size bytes of v, highest byte first, whatever the host's byte order. With
    // size 4, 312 becomes 00 00 01 38, and -1 becomes ff ff ff ff. There is no range check, so
    // callers must pass values that fit the width.
    void put_be(std::size_t at, std::int64_t v, int size) {
        for (int i = 0; i < size; ++i) b[at + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(v) >> (8 * (size - 1 - i)));
    }
    // Writes a scalar field at the offset and width found in the table. For an array row (size 0)
    // it would write nothing; those are filled through at() and put_be() or a copy.
    void set(std::string_view name, std::int64_t v) {
        const FieldRow& f = field(kind, name);
        put_be(static_cast<std::size_t>(f.offset), v, f.size);
    }
    // Copies a string without a terminator. A shorter one is followed by the zeros the record was
    // made with, and one of exactly the field's size fills it completely.
    void text(std::string_view name, std::string_view s) {
        const FieldRow& f = field(kind, name);
        if (s.size() > static_cast<std::size_t>(f.size)) throw Error(std::string(s) + ": longer than " + std::to_string(f.size) + " characters");
        std::memcpy(b.data() + f.offset, s.data(), s.size());
    }
    // The start of an array field.
    std::size_t at(std::string_view name) const { return static_cast<std::size_t>(field(kind, name).offset); }
};

// Host values to little-endian bytes.
void to_little(unsigned char* dst, const void* src, std::size_t bytes, std::size_t elem) {
    std::memcpy(dst, src, bytes);
    // Only a big-endian host needs the swap, done element by element: elem is the width of one
    // value, not of a record. Single bytes, such as characters, are left as copied.
    if constexpr (std::endian::native == std::endian::big) {
        if (elem > 1)
            for (std::size_t i = 0; i < bytes; i += elem) std::reverse(dst + i, dst + i + elem);
    }
}

}  // namespace

// Exposes the same table the writer takes its offsets from, so a caller that checks a file against
// it sees the layout really used.
std::span<const FieldRow> field_rows() { return rows; }

std::size_t type_size(DataType t) {
    switch (t) {
    case DataType::int1: case DataType::uint1: case DataType::byte: case DataType::char_: case DataType::uchar: return 1;
    case DataType::int2: case DataType::uint2: return 2;
    case DataType::int4: case DataType::uint4: case DataType::real4: case DataType::float32: return 4;
    case DataType::int8: case DataType::real8: case DataType::float64: case DataType::epoch:
    case DataType::time_tt2000: return 8;
    case DataType::epoch16: return 16;
    }
    // Reached by a number cast to DataType that matches no enumerator. Throwing here stops
    // add_variable() from accepting such a type with a meaningless record size.
    throw Error("unknown CDF data type " + std::to_string(static_cast<int>(t)));
}

std::string_view type_name(DataType t) {
    switch (t) {
    case DataType::int1: return "CDF_INT1";
    case DataType::int2: return "CDF_INT2";
    case DataType::int4: return "CDF_INT4";
    case DataType::int8: return "CDF_INT8";
    case DataType::uint1: return "CDF_UINT1";
    case DataType::uint2: return "CDF_UINT2";
    case DataType::uint4: return "CDF_UINT4";
    case DataType::real4: return "CDF_REAL4";
    case DataType::real8: return "CDF_REAL8";
    case DataType::epoch: return "CDF_EPOCH";
    case DataType::epoch16: return "CDF_EPOCH16";
    case DataType::time_tt2000: return "CDF_TIME_TT2000";
    case DataType::byte: return "CDF_BYTE";
    case DataType::float32: return "CDF_FLOAT";
    case DataType::float64: return "CDF_DOUBLE";
    case DataType::char_: return "CDF_CHAR";
    case DataType::uchar: return "CDF_UCHAR";
    }
    // Returns a placeholder instead of throwing, since the name is used to build error messages.
    return "?";
}

Entry Entry::text(std::string_view s) {
    Entry e;
    e.type = DataType::char_;
    // An empty string becomes one blank, because global_entry() and variable_entry() refuse an
    // entry without elements.
    if (s.empty()) s = " ";
    e.num_elems = static_cast<std::int32_t>(s.size());
    e.bytes.assign(s.begin(), s.end());
    return e;
}

Entry Entry::numbers(DataType t, std::span<const double> v) {
    Entry e;
    e.type = t;
    e.num_elems = static_cast<std::int32_t>(v.size());
    // One element of type t per input value, stored in the host's byte order; close() turns the
    // bytes little-endian when it writes the entry. An empty input gives num_elems 0, which the
    // Writer's entry methods refuse.
    const std::size_t n = type_size(t);
    e.bytes.resize(n * v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        unsigned char* p = e.bytes.data() + n * i;
        // Copies the converted value by its own size, so the type of each cast below must have the
        // width type_size() gives for t. Casts to integers drop the fraction: 2.7 is stored as 2.
        auto put = [&](auto x) { std::memcpy(p, &x, sizeof x); };
        switch (t) {
        case DataType::int1: case DataType::byte: put(static_cast<std::int8_t>(v[i])); break;
        case DataType::uint1: put(static_cast<std::uint8_t>(v[i])); break;
        case DataType::int2: put(static_cast<std::int16_t>(v[i])); break;
        case DataType::uint2: put(static_cast<std::uint16_t>(v[i])); break;
        case DataType::int4: put(static_cast<std::int32_t>(v[i])); break;
        case DataType::uint4: put(static_cast<std::uint32_t>(v[i])); break;
        case DataType::int8: case DataType::time_tt2000: {
            // The fill value -2^63 is exact in double; the conversion of anything beyond int64 is not defined.
            const double x = v[i];
            // Values outside the range are clamped: 1e19 gives INT64_MAX and -1e19 gives
            // INT64_MIN. The upper literal rounds to 2^63 in double, the first value that no
            // longer fits, so the test must be >= and not >.
            put(x <= -9223372036854775808.0 ? INT64_MIN
                : x >= 9223372036854775807.0 ? INT64_MAX : static_cast<std::int64_t>(x));
            break;
        }
        case DataType::real4: case DataType::float32: put(static_cast<float>(v[i])); break;
        case DataType::real8: case DataType::float64: case DataType::epoch: put(v[i]); break;
        default: throw Error(std::string(type_name(t)) + ": not a number type");
        }
    }
    return e;
}

Entry Entry::int64s(DataType t, std::span<const std::int64_t> v) {
    // Of the types of 8 bytes this leaves int8 and time_tt2000. The values are copied bit for bit,
    // which numbers() cannot offer for integers beyond 2^53, where a double no longer holds each
    // one exactly.
    if (type_size(t) != 8 || t == DataType::float64 || t == DataType::real8 || t == DataType::epoch)
        throw Error(std::string(type_name(t)) + ": not a 64-bit integer type");
    Entry e;
    e.type = t;
    e.num_elems = static_cast<std::int32_t>(v.size());
    e.bytes.resize(8 * v.size());
    std::memcpy(e.bytes.data(), v.data(), e.bytes.size());
    return e;
}

// What the writer remembers of a variable until close(). The values themselves go to the file at
// once; only the block index stays in memory, and its growth follows the number of write_records()
// calls, not of records.
struct Writer::Var {
    std::string name;
    DataType type;
    std::int32_t num_elems;
    std::vector<std::int32_t> dims;
    bool record_variant;
    int gzip_level;
    // Bytes of one record: type size times num_elems times all dimensions. A real4 with one
    // element and dimensions 3 and 4 takes 4 * 1 * 3 * 4 = 48.
    std::size_t record_bytes;
    std::int64_t records = 0;
    // One write_records() call: its first and last record number, both inclusive, and the file
    // offset of its VVR or CVVR. Blocks follow each other without gaps: writing 10 and then 5
    // records gives 0 to 9 and 10 to 14.
    struct Block {
        std::int64_t first, last, offset;
    };
    std::vector<Block> blocks;
};

// An attribute and its entries, held in memory until close(). Only the list matching the scope is
// filled: global for scope_global, z for scope_variable.
struct Writer::Attr {
    std::string name;
    int scope;
    std::vector<Entry> global;
    std::vector<std::pair<int, Entry>> z;   // variable number, entry
};

Writer::Writer(const std::string& path) : path_(path) {
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) throw Error(std::strerror(errno));
    // The magic numbers, then room for the header (CDR, GDR), written at close().
    std::vector<unsigned char> head(8 + fixed_size("CDR") + fixed_size("GDR"), 0);
    for (int i = 0; i < 4; ++i) {
        // Shifts pick the bytes from the highest down, so the magic numbers are big-endian on any
        // host.
        head[i] = static_cast<unsigned char>(magic1 >> (24 - 8 * i));
        head[4 + i] = static_cast<unsigned char>(magic2 >> (24 - 8 * i));
    }
    // This moves end_ past the reserved header, so the first data record starts at 8 + 312 + 84 =
    // 404. The header's place has to keep exactly this size, since close() writes over it.
    append(head);
}

Writer::~Writer() {
    // Only releases the file. Without a completed close() the descriptors are incomplete or absent
    // and the header may still be zeros, so callers must call close() to get a readable CDF. After
    // close() f_ is null and nothing happens here.
    if (f_) std::fclose(f_);
}

void Writer::append(const std::vector<unsigned char>& bytes) {
    // Writes at the file's current position, while end_ is only a count kept beside it. The two
    // agree as long as everything is written through here, and the offsets recorded in the file
    // depend on that.
    if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) throw Error(std::strerror(errno));
    end_ += static_cast<std::int64_t>(bytes.size());
}

int Writer::add_variable(std::string name, DataType type, std::int32_t num_elems, std::vector<std::int32_t> dims,
                         bool record_variant, int gzip_level) {
    // 256 is the size of the Name field, so a name accepted here cannot make text() throw later in
    // close().
    if (name.empty() || name.size() > 256) throw Error(name + ": a variable name has 1 to 256 characters");
    for (const Var& v : vars_)
        if (v.name == name) throw Error(name + ": a second variable of that name");
    if (num_elems < 1) throw Error(name + ": no element per value");
    if (gzip_level < 0 || gzip_level > 9) throw Error(name + ": GZIP level outside 0 to 9");
    // The compressor has to be in place before a compressed variable is added; write_records()
    // then calls it without testing again.
    if (gzip_level > 0 && !gzip_) throw Error(name + ": GZIP asked without a compressor");
    // No dimensions means a scalar per record, and the loop leaves the product as it is. Sizes
    // below 1 are refused because they would make a record empty or its byte count meaningless.
    std::size_t bytes = type_size(type) * static_cast<std::size_t>(num_elems);
    for (std::int32_t d : dims) {
        if (d < 1) throw Error(name + ": a dimension of size " + std::to_string(d));
        bytes *= static_cast<std::size_t>(d);
    }
    vars_.push_back({std::move(name), type, num_elems, std::move(dims), record_variant, gzip_level, bytes, 0, {}});
    // The returned index is the variable's number everywhere: in write_records(), in
    // variable_entry(), and as Num in its zVDR.
    return static_cast<int>(vars_.size() - 1);
}

// Finds the attribute or makes it on first use, so attributes are numbered in the order they first
// appear. Asking for an existing name with the other scope throws and changes nothing.
Writer::Attr& Writer::attribute(const std::string& name, int scope) {
    for (Attr& a : attrs_)
        if (a.name == name) {
            if (a.scope != scope)
                throw Error(name + ": an attribute both global and of variables (CDF gives an attribute one scope)");
            return a;
        }
    if (name.empty() || name.size() > 256) throw Error(name + ": an attribute name has 1 to 256 characters");
    attrs_.push_back({name, scope, {}, {}});
    return attrs_.back();
}

void Writer::global_entry(const std::string& attribute_name, Entry e) {
    // Checked before attribute() is called, so a refused entry does not leave a new, empty
    // attribute behind. Global entries are numbered from 0 in the order they are added.
    if (e.num_elems < 1) throw Error(attribute_name + ": an entry of no element");
    attribute(attribute_name, scope_global).global.push_back(std::move(e));
}

void Writer::variable_entry(const std::string& attribute_name, int var, Entry e) {
    if (var < 0 || static_cast<std::size_t>(var) >= vars_.size()) throw Error(attribute_name + ": no such variable");
    if (e.num_elems < 1) throw Error(attribute_name + ": an entry of no element");
    Attr& a = attribute(attribute_name, scope_variable);
    // A variable has at most one entry per attribute. A newly made attribute has none yet, so this
    // can only throw for one that already existed.
    for (auto& [n, old] : a.z)
        if (n == var) throw Error(attribute_name + ": a second entry for " + vars_[var].name);
    a.z.emplace_back(var, std::move(e));
}

std::int64_t Writer::records(int var) const { return vars_.at(var).records; }

// Appends count records as one block. data must hold record_bytes * count bytes in host order,
// records one after the other. The values are copied first, so a call needs memory for a second
// copy of its batch, and a packed one more when compressing.
void Writer::write_records(int var, const void* data, std::int64_t count) {
    Var& v = vars_.at(var);
    // Nothing to write also means no block: an empty one would have its last record before its
    // first.
    if (count <= 0) return;
    if (!v.record_variant && v.records + count > 1) throw Error(v.name + ": one record only (not record variant)");
    // Record numbers are stored in 4-byte signed fields (MaxRec, First, Last), which sets this
    // limit.
    if (v.records + count > std::numeric_limits<std::int32_t>::max())
        throw Error(v.name + ": more records than a CDF variable holds (2^31 - 1)");
    const std::size_t bytes = v.record_bytes * static_cast<std::size_t>(count);
    std::vector<unsigned char> values(bytes);
    to_little(values.data(), data, bytes, type_size(v.type));
    // Taken before the appends, which move end_. The index must point to the start of the record,
    // not to its values.
    const std::int64_t at = end_;
    if (v.gzip_level > 0) {
        // The values are compressed after their conversion to little-endian, so unpacking gives
        // the bytes an uncompressed VVR would hold. The whole batch is one compressed unit.
        const std::vector<unsigned char> packed = gzip_(values, v.gzip_level);
        Record r("CVVR", packed.size());
        r.set("RecordType", cvvr);
        r.set("rfuA", 0);
        r.set("cSize", static_cast<std::int64_t>(packed.size()));
        std::memcpy(r.b.data() + r.at("data"), packed.data(), packed.size());
        append(r.b);
    } else {
        // Only the 12 header bytes are built as a Record; the values follow in a second append,
        // which avoids copying them again. RecordSize must therefore count both: 48 bytes of
        // values give 60.
        Record r("VVR", 0);
        r.set("RecordSize", static_cast<std::int64_t>(r.b.size() + bytes));
        r.set("RecordType", vvr);
        append(r.b);
        append(values);
    }
    // Recorded only once the appends have succeeded, so a failed write adds no block and leaves
    // the record count as it was.
    v.blocks.push_back({v.records, v.records + count - 1, at});
    v.records += count;
}

// Works in two passes: the first gives every descriptor its offset, the second writes them in that
// same order. Records point forward to ones not yet written, so the offsets must be known
// beforehand. Any change to a record's size or order has to be made in both passes. The header
// comes last.
void Writer::close() {
    if (!f_) throw Error("closed already");
    // Offsets of everything after the data, in the order it is written.
    std::int64_t pos = end_;
    const std::size_t nv = vars_.size();
    // -1 stands for no compression record and is written unchanged as CPRorSPRoffset.
    std::vector<std::int64_t> vdr_at(nv), cpr_at(nv, -1);
    std::vector<std::vector<std::int64_t>> vxr_at(nv);
    // Each dimension adds 8 bytes, 4 for its size and 4 for its variance: two dimensions make 344
    // + 16 = 360.
    auto vdr_size = [&](const Var& v) { return fixed_size("zVDR") + 8 * static_cast<int>(v.dims.size()); };
    // Rounds up, and gives 0 for a variable without records. 600 blocks need (600 + 255) / 256 = 3
    // VXRs, holding 256, 256 and 88 entries.
    auto vxr_count = [](const Var& v) { return (v.blocks.size() + vxr_entries - 1) / vxr_entries; };
    // An entry takes 4 bytes for First, 4 for Last and 8 for Offset. A full VXR is 28 + 16 * 256 =
    // 4124 bytes long.
    auto vxr_size = [](std::size_t n) { return fixed_size("VXR") + 16 * static_cast<int>(n); };
    for (std::size_t i = 0; i < nv; ++i) {
        const Var& v = vars_[i];
        vdr_at[i] = pos;
        pos += vdr_size(v);
        if (v.gzip_level > 0) {
            cpr_at[i] = pos;
            pos += fixed_size("CPR") + 4;
        }
        for (std::size_t k = 0; k < vxr_count(v); ++k) {
            vxr_at[i].push_back(pos);
            pos += vxr_size(std::min<std::size_t>(vxr_entries, v.blocks.size() - k * vxr_entries));
        }
    }
    const std::size_t na = attrs_.size();
    std::vector<std::int64_t> adr_at(na);
    std::vector<std::vector<std::int64_t>> aedr_at(na);
    for (std::size_t a = 0; a < na; ++a) {
        Attr& at = attrs_[a];
        // Sorted before the offsets are given, because entries differ in length and the second
        // pass must meet them in the same order. MAXzEntry below also relies on the last one
        // having the highest variable number.
        std::stable_sort(at.z.begin(), at.z.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        adr_at[a] = pos;
        pos += fixed_size("ADR");
        const std::size_t n = at.scope == scope_global ? at.global.size() : at.z.size();
        for (std::size_t k = 0; k < n; ++k) {
            const Entry& e = at.scope == scope_global ? at.global[k] : at.z[k].second;
            aedr_at[a].push_back(pos);
            pos += fixed_size("AEDR") + static_cast<std::int64_t>(e.bytes.size());
        }
    }
    const std::int64_t eof = pos;

    for (std::size_t i = 0; i < nv; ++i) {
        const Var& v = vars_[i];
        const int nd = static_cast<int>(v.dims.size());
        Record r("zVDR", 8 * static_cast<std::size_t>(nd));
        r.set("RecordType", zvdr);
        // An offset of 0 ends each chain of records; no record can start there, as the magic
        // numbers do.
        r.set("VDRnext", i + 1 < nv ? vdr_at[i + 1] : 0);
        r.set("DataType", static_cast<std::int32_t>(v.type));
        // The number of the last record, not a count: -1 for a variable that was never written.
        r.set("MaxRec", v.records - 1);
        r.set("VXRhead", vxr_at[i].empty() ? 0 : vxr_at[i].front());
        r.set("VXRtail", vxr_at[i].empty() ? 0 : vxr_at[i].back());
        r.set("Flags", (v.record_variant ? 1 : 0) | (v.gzip_level > 0 ? 4 : 0));
        r.set("SRecords", 0);
        r.set("rfuB", 0);
        r.set("rfuC", -1);
        r.set("rfuF", -1);
        r.set("NumElems", v.num_elems);
        r.set("Num", static_cast<std::int64_t>(i));
        r.set("CPRorSPRoffset", cpr_at[i]);
        r.set("BlockingFactor", 0);
        r.text("Name", v.name);
        r.set("zNumDims", nd);
        const std::size_t sizes = r.at("zDimSizes");
        for (int d = 0; d < nd; ++d) {
            // All sizes come first, then all variances. With two dimensions the sizes stand at 344
            // and 348, the variances at 352 and 356.
            r.put_be(sizes + 4 * d, v.dims[d], 4);
            r.put_be(sizes + 4 * (nd + d), -1, 4);   // DimVarys: every dimension varies
        }
        append(r.b);
        if (v.gzip_level > 0) {
            Record c("CPR", 4);
            c.set("RecordType", cpr);
            c.set("cType", gzip_ctype);
            c.set("rfuA", 0);
            c.set("pCount", 1);
            c.put_be(c.at("cParms"), v.gzip_level, 4);
            append(c.b);
        }
        for (std::size_t k = 0; k < vxr_at[i].size(); ++k) {
            const std::size_t from = k * vxr_entries;
            // The last VXR is cut to the blocks that remain, so it has no spare entries and
            // Nentries equals NusedEntries.
            const std::size_t n = std::min<std::size_t>(vxr_entries, v.blocks.size() - from);
            Record x("VXR", 16 * n);
            x.set("RecordType", vxr);
            x.set("VXRnext", k + 1 < vxr_at[i].size() ? vxr_at[i][k + 1] : 0);
            x.set("Nentries", static_cast<std::int64_t>(n));
            x.set("NusedEntries", static_cast<std::int64_t>(n));
            const std::size_t first = x.at("First");
            for (std::size_t e = 0; e < n; ++e) {
                const Var::Block& b = v.blocks[from + e];
                // Three arrays one after the other, not one struct per entry. With n = 2, First is
                // at 28 and 32, Last at 36 and 40, Offset at 44 and 52.
                x.put_be(first + 4 * e, b.first, 4);
                x.put_be(first + 4 * (n + e), b.last, 4);
                x.put_be(first + 8 * n + 8 * e, b.offset, 8);
            }
            append(x.b);
        }
    }
    for (std::size_t a = 0; a < na; ++a) {
        const Attr& at = attrs_[a];
        const bool global = at.scope == scope_global;
        Record r("ADR", 0);
        r.set("RecordType", adr);
        r.set("ADRnext", a + 1 < na ? adr_at[a + 1] : 0);
        r.set("AgrEDRhead", global && !aedr_at[a].empty() ? aedr_at[a].front() : 0);
        r.set("Scope", at.scope);
        r.set("Num", static_cast<std::int64_t>(a));
        r.set("NgrEntries", global ? static_cast<std::int64_t>(at.global.size()) : 0);
        // The highest entry number, so -1 when there is none. Variable entries can leave gaps:
        // with entries for variables 0 and 2 only, NzEntries is 2 and MAXzEntry is 2.
        r.set("MAXgrEntry", global ? static_cast<std::int64_t>(at.global.size()) - 1 : -1);
        r.set("rfuA", 0);
        r.set("AzEDRhead", !global && !aedr_at[a].empty() ? aedr_at[a].front() : 0);
        r.set("NzEntries", global ? 0 : static_cast<std::int64_t>(at.z.size()));
        r.set("MAXzEntry", global || at.z.empty() ? -1 : at.z.back().first);
        r.set("rfuE", -1);
        r.text("Name", at.name);
        append(r.b);
        const std::size_t n = aedr_at[a].size();
        for (std::size_t k = 0; k < n; ++k) {
            const Entry& e = global ? at.global[k] : at.z[k].second;
            Record x("AEDR", e.bytes.size());
            x.set("RecordType", global ? agredr : azedr);
            x.set("AEDRnext", k + 1 < n ? aedr_at[a][k + 1] : 0);
            x.set("AttrNum", static_cast<std::int64_t>(a));
            x.set("DataType", static_cast<std::int32_t>(e.type));
            // A global entry is numbered by its position, a variable's entry by the variable it
            // belongs to.
            x.set("Num", global ? static_cast<std::int64_t>(k) : at.z[k].first);
            x.set("NumElems", e.num_elems);
            x.set("NumStrings", e.type == DataType::char_ ? 1 : 0);
            x.set("rfuB", 0);
            x.set("rfuC", 0);
            x.set("rfuD", -1);
            x.set("rfuE", -1);
            // The entry's bytes have been in host order since Entry made them; this is where they
            // take the order the CDR's Encoding declares.
            to_little(x.b.data() + x.at("Value"), e.bytes.data(), e.bytes.size(), type_size(e.type));
            append(x.b);
        }
    }
    // Catches the two passes drifting apart. It throws before the header is written, so a file
    // with wrong offsets never gets a header pointing to them.
    if (end_ != eof) throw Error("internal: the records do not end where their offsets say");

    // The header: CDR then GDR, right after the magic numbers.
    Record c("CDR", 0);
    c.set("RecordType", cdr);
    c.set("GDRoffset", 8 + fixed_size("CDR"));
    c.set("Version", 3);
    c.set("Release", 9);
    c.set("Encoding", encoding_ibmpc);
    c.set("Flags", flags_row_major_single_file);
    c.set("rfuA", 0);
    c.set("rfuB", 0);
    c.set("Increment", 0);
    c.set("Identifier", -1);
    c.set("rfuE", -1);
    c.text("Copyright", copyright);
    Record g("GDR", 0);
    g.set("RecordType", gdr);
    g.set("rVDRhead", 0);
    g.set("zVDRhead", nv ? vdr_at[0] : 0);
    g.set("ADRhead", na ? adr_at[0] : 0);
    g.set("eof", eof);
    g.set("NrVars", 0);
    g.set("NumAttr", static_cast<std::int64_t>(na));
    g.set("rMaxRec", -1);
    g.set("rNumDims", 0);
    g.set("NzVars", static_cast<std::int64_t>(nv));
    g.set("UIRhead", 0);
    g.set("rfuC", 0);
    g.set("LeapSecondLastUpdated", last_leap_second_date);
    g.set("rfuE", -1);
    // Back to just after the magic numbers. CDR and GDR fill exactly the 396 bytes reserved by the
    // constructor, so the first data record at 404 is not touched. end_ no longer gives the file's
    // length after this; eof was kept for the GDR.
    if (std::fseek(f_, 8, SEEK_SET) != 0) throw Error(std::strerror(errno));
    end_ = 8;
    append(c.b);
    append(g.b);
    std::FILE* f = f_;
    // Cleared before fclose(), which ends the stream even when it fails; the destructor must not
    // close it a second time. The result matters because buffered bytes may only reach the disk
    // here.
    f_ = nullptr;
    if (std::fclose(f) != 0) throw Error(std::strerror(errno));
}

}  // namespace cdflib
