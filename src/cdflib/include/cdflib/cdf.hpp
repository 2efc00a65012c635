// A CDF (Common Data Format) version 3 writer: one file, zVariables, global
// attributes as gEntries and variable attributes as zEntries, written from
// the published internal format description.
//
//   cdflib::Writer w(path);                          // creates (truncates) path
//   int b = w.add_variable("B", cdflib::DataType::float32, 1, {3}, true);
//   w.global_entry("Project", cdflib::Entry::text("ISTP>..."));
//   w.variable_entry("FILLVAL", b, cdflib::Entry::number(cdflib::DataType::float32, -1.0e31));
//   w.write_records(b, samples, n);                 // n records of 3 floats; again for the next block
//   w.close();                                      // the index and the descriptors, then the header
//
// Records are appended block by block, each block one values record of its
// own, so a file can be written while its data are still being made; the
// descriptors, the record indexes and the attributes go after the data at
// close(), and the header at the start is filled in last. Values are given in
// the host's byte order and written little-endian (the IBMPC encoding); the
// internal records are big-endian, as the description requires. A Writer
// destroyed without close() leaves an incomplete file for the caller to remove.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cdflib {

// The CDF data types (their numbers as the files hold them).
enum class DataType : std::int32_t {
    int1 = 1, int2 = 2, int4 = 4, int8 = 8,
    uint1 = 11, uint2 = 12, uint4 = 14,
    real4 = 21, real8 = 22,
    epoch = 31, epoch16 = 32, time_tt2000 = 33,
    byte = 41, float32 = 44, float64 = 45,
    char_ = 51, uchar = 52,
};
// Bytes of one element of the type.
std::size_t type_size(DataType t);
std::string_view type_name(DataType t);   // "CDF_FLOAT", ...

// A write or a use of the writer that cannot succeed (the text says which).
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An attribute entry: num_elems elements of the type, in host byte order.
struct Entry {
    DataType type = DataType::char_;
    std::int32_t num_elems = 0;
    std::vector<unsigned char> bytes;

    // A text as CDF_CHAR (an empty text as one blank: an entry holds at least one element).
    static Entry text(std::string_view s);
    // Numbers of a numeric type, each converted to it.
    static Entry numbers(DataType t, std::span<const double> v);
    static Entry number(DataType t, double v) { return numbers(t, std::span<const double>(&v, 1)); }
    // int64 and TT2000 values exactly.
    static Entry int64s(DataType t, std::span<const std::int64_t> v);
};

// GZIP compression of the values records of a variable, off by default: the
// core holds no compressor, so the caller hands one in (`data` to a gzip
// stream at `level`).
using Gzip = std::function<std::vector<unsigned char>(std::span<const unsigned char> data, int level)>;

class Writer {
public:
    explicit Writer(const std::string& path);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // A zVariable: num_elems elements of the type per value (the length of a
    // CDF_CHAR string, else 1), dims its dimension sizes (none: a scalar),
    // record_variant false for a variable of one record that holds for all.
    // gzip_level 1 to 9 compresses its values records with `gzip` (set_gzip
    // first). Returns its number (0, 1, ...).
    int add_variable(std::string name, DataType type, std::int32_t num_elems, std::vector<std::int32_t> dims,
                     bool record_variant, int gzip_level = 0);
    void set_gzip(Gzip gzip) { gzip_ = std::move(gzip); }

    // The next gEntry of a global attribute (created at its first entry).
    void global_entry(const std::string& attribute, Entry e);
    // The zEntry of variable `var` of a variable attribute.
    void variable_entry(const std::string& attribute, int var, Entry e);

    // Appends `count` records of variable `var` (record size: num_elems *
    // type size * product of dims bytes each) as one values record. A
    // variable that is not record variant takes one record in all.
    void write_records(int var, const void* data, std::int64_t count);

    // Records written so far of variable var.
    std::int64_t records(int var) const;

    // Writes the descriptors, indexes and attributes, then the header, and
    // closes the file.
    void close();

private:
    struct Var;
    struct Attr;
    std::FILE* f_ = nullptr;
    std::string path_;
    std::int64_t end_ = 0;   // offset of the next record appended
    std::vector<Var> vars_;
    std::vector<Attr> attrs_;
    Gzip gzip_;
    void append(const std::vector<unsigned char>& bytes);
    Attr& attribute(const std::string& name, int scope);
};

// The fields of the writer's internal records: which record, the field's
// name as the description names it, its offset from the record's start and
// its size in bytes (0: its size varies). A test holds them against the
// description.
struct FieldRow {
    std::string_view record;
    std::string_view name;
    int offset;
    int size;
};
std::span<const FieldRow> field_rows();
// The two magic numbers at the start of a version 3 file, not compressed.
inline constexpr std::uint32_t magic1 = 0xCDF30001u;
inline constexpr std::uint32_t magic2 = 0x0000FFFFu;
// Record types.
enum RecordType : std::int32_t {
    cdr = 1, gdr = 2, adr = 4, agredr = 5, vxr = 6, vvr = 7, zvdr = 8, azedr = 9, cpr = 11, cvvr = 13,
};

}  // namespace cdflib
