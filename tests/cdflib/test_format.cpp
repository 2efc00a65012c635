// The writer's internal records against the CDF internal format description
// (version 3): the field table, then a written file walked record by record
// with the description's offsets, every link followed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cdflib/cdf.hpp"
#include "cdflib/tt2000.hpp"

namespace {

// From the description: record, field, offset, size (0: an array).
constexpr cdflib::FieldRow description[] = {
    {"CDR", "RecordSize", 0, 8}, {"CDR", "RecordType", 8, 4}, {"CDR", "GDRoffset", 12, 8}, {"CDR", "Version", 20, 4},
    {"CDR", "Release", 24, 4}, {"CDR", "Encoding", 28, 4}, {"CDR", "Flags", 32, 4}, {"CDR", "rfuA", 36, 4},
    {"CDR", "rfuB", 40, 4}, {"CDR", "Increment", 44, 4}, {"CDR", "Identifier", 48, 4}, {"CDR", "rfuE", 52, 4},
    {"CDR", "Copyright", 56, 256},
    {"GDR", "RecordSize", 0, 8}, {"GDR", "RecordType", 8, 4}, {"GDR", "rVDRhead", 12, 8}, {"GDR", "zVDRhead", 20, 8},
    {"GDR", "ADRhead", 28, 8}, {"GDR", "eof", 36, 8}, {"GDR", "NrVars", 44, 4}, {"GDR", "NumAttr", 48, 4},
    {"GDR", "rMaxRec", 52, 4}, {"GDR", "rNumDims", 56, 4}, {"GDR", "NzVars", 60, 4}, {"GDR", "UIRhead", 64, 8},
    {"GDR", "rfuC", 72, 4}, {"GDR", "LeapSecondLastUpdated", 76, 4}, {"GDR", "rfuE", 80, 4},
    {"GDR", "rDimSizes", 84, 0},
    {"ADR", "RecordSize", 0, 8}, {"ADR", "RecordType", 8, 4}, {"ADR", "ADRnext", 12, 8}, {"ADR", "AgrEDRhead", 20, 8},
    {"ADR", "Scope", 28, 4}, {"ADR", "Num", 32, 4}, {"ADR", "NgrEntries", 36, 4}, {"ADR", "MAXgrEntry", 40, 4},
    {"ADR", "rfuA", 44, 4}, {"ADR", "AzEDRhead", 48, 8}, {"ADR", "NzEntries", 56, 4}, {"ADR", "MAXzEntry", 60, 4},
    {"ADR", "rfuE", 64, 4}, {"ADR", "Name", 68, 256},
    {"AEDR", "RecordSize", 0, 8}, {"AEDR", "RecordType", 8, 4}, {"AEDR", "AEDRnext", 12, 8},
    {"AEDR", "AttrNum", 20, 4}, {"AEDR", "DataType", 24, 4}, {"AEDR", "Num", 28, 4}, {"AEDR", "NumElems", 32, 4},
    {"AEDR", "NumStrings", 36, 4}, {"AEDR", "rfuB", 40, 4}, {"AEDR", "rfuC", 44, 4}, {"AEDR", "rfuD", 48, 4},
    {"AEDR", "rfuE", 52, 4}, {"AEDR", "Value", 56, 0},
    {"zVDR", "RecordSize", 0, 8}, {"zVDR", "RecordType", 8, 4}, {"zVDR", "VDRnext", 12, 8},
    {"zVDR", "DataType", 20, 4}, {"zVDR", "MaxRec", 24, 4}, {"zVDR", "VXRhead", 28, 8}, {"zVDR", "VXRtail", 36, 8},
    {"zVDR", "Flags", 44, 4}, {"zVDR", "SRecords", 48, 4}, {"zVDR", "rfuB", 52, 4}, {"zVDR", "rfuC", 56, 4},
    {"zVDR", "rfuF", 60, 4}, {"zVDR", "NumElems", 64, 4}, {"zVDR", "Num", 68, 4}, {"zVDR", "CPRorSPRoffset", 72, 8},
    {"zVDR", "BlockingFactor", 80, 4}, {"zVDR", "Name", 84, 256}, {"zVDR", "zNumDims", 340, 4},
    {"zVDR", "zDimSizes", 344, 0},
    {"VXR", "RecordSize", 0, 8}, {"VXR", "RecordType", 8, 4}, {"VXR", "VXRnext", 12, 8}, {"VXR", "Nentries", 20, 4},
    {"VXR", "NusedEntries", 24, 4}, {"VXR", "First", 28, 0},
    {"VVR", "RecordSize", 0, 8}, {"VVR", "RecordType", 8, 4}, {"VVR", "Records", 12, 0},
    {"CPR", "RecordSize", 0, 8}, {"CPR", "RecordType", 8, 4}, {"CPR", "cType", 12, 4}, {"CPR", "rfuA", 16, 4},
    {"CPR", "pCount", 20, 4}, {"CPR", "cParms", 24, 0},
    {"CVVR", "RecordSize", 0, 8}, {"CVVR", "RecordType", 8, 4}, {"CVVR", "rfuA", 12, 4}, {"CVVR", "cSize", 16, 8},
    {"CVVR", "data", 24, 0},
};

// Both tables are matched by the pair of record and field name, so the order of the rows does not
// matter. Each row of the writer is looked up in the description, and the count taken on the way
// then shows whether the description holds a field the writer lacks.
TEST(CdfFormat, EveryFieldOfTheWriterSitsWhereTheDescriptionPutsIt) {
    std::map<std::pair<std::string, std::string>, std::pair<int, int>> want;
    for (const auto& f : description) want[{std::string(f.record), std::string(f.name)}] = {f.offset, f.size};
    std::size_t seen = 0;
    for (const auto& f : cdflib::field_rows()) {
        const auto it = want.find({std::string(f.record), std::string(f.name)});
        // This has to be a fatal check: the two lines after it read through the iterator, which
        // points at nothing when the name is unknown.
        ASSERT_NE(it, want.end()) << f.record << "." << f.name << ": not in the description";
        EXPECT_EQ(f.offset, it->second.first) << f.record << "." << f.name << ": offset";
        // An array has size 0 in the description, so the writer's table must mark it with 0 too.
        EXPECT_EQ(f.size, it->second.second) << f.record << "." << f.name << ": size";
        ++seen;
    }
    EXPECT_EQ(seen, want.size()) << "fields of the description the writer does not have";
}

// Big-endian fields of a file image.
struct Image {
    std::vector<unsigned char> b;
    // The first byte is the most significant: 00 00 01 38 gives 312. A 4-byte field is
    // sign-extended, so FF FF FF FF reads as -1, which the DimVarys check relies on. An offset
    // outside the image makes vector::at throw rather than read stray memory. A size of 0 reads
    // nothing and gives 0, which is why arrays are read with offsets worked out by the caller.
    std::int64_t at(std::int64_t off, int size) const {
        std::uint64_t v = 0;
        for (int i = 0; i < size; ++i) v = v << 8 | b.at(static_cast<std::size_t>(off + i));
        if (size == 4) return static_cast<std::int32_t>(v);
        return static_cast<std::int64_t>(v);
    }
    // Finds the field's offset and size by a linear search of the description, not of the writer's
    // own table, so a layout error in the writer cannot hide itself. An unknown name fails the
    // test without stopping it, and the 0 returned then ends a loop that follows links.
    std::int64_t field(std::int64_t rec, std::string_view kind, std::string_view name) const {
        for (const auto& f : description)
            if (f.record == kind && f.name == name) return at(rec + f.offset, f.size);
        ADD_FAILURE() << kind << "." << name;
        return 0;
    }
    // RecordType sits at offset 8 in every kind of record, so it can be read before the kind is
    // known.
    std::int64_t type(std::int64_t rec) const { return at(rec + 8, 4); }
};

// Writes a small file, reads it back whole and deletes it. The walk depends on what is made here:
// the variables are numbered 0, 1 and 2 in the order they are added, and their names, attribute
// entries and record counts are compared with fixed values. Only B is compressed, and only when
// gzip is set.
Image written(const std::string& path, bool gzip) {
    cdflib::Writer w(path);
    // This compressor returns its input unchanged, so the compressed size of a block equals its
    // plain size and the walk can work out cSize from the record count.
    if (gzip)   // a stand-in compressor: the records' layout is what is tested here
        w.set_gzip([](std::span<const unsigned char> d, int) { return std::vector<unsigned char>(d.begin(), d.end()); });
    const int b = w.add_variable("B", cdflib::DataType::float32, 1, {3}, true, gzip ? 6 : 0);
    const int lab = w.add_variable("label", cdflib::DataType::char_, 2, {3}, false);
    const int t = w.add_variable("Epoch", cdflib::DataType::time_tt2000, 1, {}, true);
    w.global_entry("Project", cdflib::Entry::text("ISTP>test"));
    w.global_entry("Project", cdflib::Entry::text("second entry"));
    w.variable_entry("FILLVAL", b, cdflib::Entry::number(cdflib::DataType::float32, -1.0e31));
    w.variable_entry("FILLVAL", t, cdflib::Entry::int64s(cdflib::DataType::time_tt2000, std::vector<std::int64_t>{cdflib::tt2000_fill}));
    w.variable_entry("LABL_PTR_1", b, cdflib::Entry::text("label"));
    std::vector<float> v(3 * 1000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i);
    // 300 blocks of 3 to 4 records: more index entries than one VXR holds.
    std::size_t r = 0;
    // Even k writes 3 records and odd k writes 4, so 142 pairs make 994 records in 284 calls; one
    // call of 3 and a last one cut from 4 to 3 reach 1000, 286 calls in total. The uneven lengths
    // make the walk use the First and Last of an entry instead of a constant block length.
    for (int k = 0; r < 1000; ++k) {
        const std::size_t n = std::min<std::size_t>(k % 2 ? 4 : 3, 1000 - r);
        w.write_records(b, v.data() + 3 * r, static_cast<std::int64_t>(n));
        r += n;
    }
    // One record is three strings of two characters, six bytes, with NUL as the second character
    // of each.
    w.write_records(lab, "x\0y\0z\0", 1);
    const std::vector<std::int64_t> tt = {1, 2};
    w.write_records(t, tt.data(), 2);
    // The file is read back by its path just below, so the writer must be finished with it first.
    w.close();
    std::ifstream in(path, std::ios::binary);
    Image img{{std::istreambuf_iterator<char>(in), {}}};
    std::remove(path.c_str());
    return img;
}

// Works in two passes: the first steps through the file by record sizes and notes the type found
// at each record's start, the second follows the links from the CDR. A link is looked up with
// types.at, which throws when it points anywhere but at the start of a record, and that fails the
// test. The function returns void because the fatal ASSERT macros need it.
void walk(const Image& f) {
    ASSERT_GT(f.b.size(), 8u);
    // The reader sign-extends 4-byte values, so the cast brings back the unsigned form before the
    // comparison.
    EXPECT_EQ(static_cast<std::uint32_t>(f.at(0, 4)), cdflib::magic1);
    EXPECT_EQ(static_cast<std::uint32_t>(f.at(4, 4)), cdflib::magic2);
    // Records lie end to end from offset 8 to the end of the file, each of a known type.
    std::map<std::int64_t, std::int64_t> types;
    for (std::int64_t off = 8; off < static_cast<std::int64_t>(f.b.size());) {
        const std::int64_t size = f.at(off, 8);
        // Twelve bytes hold RecordSize and RecordType. The lower bound also guarantees that the
        // loop moves forward, since a size of 0 would keep it at the same offset.
        ASSERT_GE(size, 12) << "record at " << off;
        types[off] = f.type(off);
        off += size;
        ASSERT_LE(off, static_cast<std::int64_t>(f.b.size()));
    }
    ASSERT_EQ(types.at(8), cdflib::cdr);
    EXPECT_EQ(f.field(8, "CDR", "RecordSize"), 312);
    EXPECT_EQ(f.field(8, "CDR", "Version"), 3);
    EXPECT_EQ(f.field(8, "CDR", "Encoding"), 6);
    EXPECT_EQ(f.field(8, "CDR", "Flags") & 3, 3);   // row major, one file
    const std::int64_t gdr = f.field(8, "CDR", "GDRoffset");
    ASSERT_EQ(types.at(gdr), cdflib::gdr);
    EXPECT_EQ(f.field(gdr, "GDR", "RecordSize"), 84);
    EXPECT_EQ(f.field(gdr, "GDR", "eof"), static_cast<std::int64_t>(f.b.size()));
    EXPECT_EQ(f.field(gdr, "GDR", "NrVars"), 0);
    EXPECT_EQ(f.field(gdr, "GDR", "LeapSecondLastUpdated"), cdflib::last_leap_second_date);

    // The zVariables: their chain, their index and values records.
    std::vector<std::string> names;
    // A link of 0 ends a chain; no record can start there, as the file begins with the magic
    // numbers.
    for (std::int64_t v = f.field(gdr, "GDR", "zVDRhead"); v; v = f.field(v, "zVDR", "VDRnext")) {
        ASSERT_EQ(types.at(v), cdflib::zvdr) << v;
        const int nd = static_cast<int>(f.field(v, "zVDR", "zNumDims"));
        // After the fixed 344 bytes come nd dimension sizes and then nd variances, 4 bytes each:
        // 352 for B with one dimension, 344 for Epoch with none.
        EXPECT_EQ(f.field(v, "zVDR", "RecordSize"), 344 + 8 * nd);
        std::string name(reinterpret_cast<const char*>(&f.b[v + 84]));
        names.push_back(name);
        EXPECT_EQ(f.field(v, "zVDR", "Num"), static_cast<std::int64_t>(names.size() - 1));
        // Bytes of one record, completed by the dimension sizes in the loop below: 4 * 1 * 3 = 12
        // for B, 1 * 2 * 3 = 6 for label, 8 for Epoch.
        std::int64_t per_record = static_cast<std::int64_t>(cdflib::type_size(static_cast<cdflib::DataType>(f.field(v, "zVDR", "DataType")))) *
                                  f.field(v, "zVDR", "NumElems");
        for (int d = 0; d < nd; ++d) {
            per_record *= f.at(v + 344 + 4 * d, 4);
            EXPECT_EQ(f.at(v + 344 + 4 * (nd + d), 4), -1);   // DimVarys
        }
        const bool packed = f.field(v, "zVDR", "Flags") & 4;
        if (packed) {
            const std::int64_t cpr = f.field(v, "zVDR", "CPRorSPRoffset");
            ASSERT_EQ(types.at(cpr), cdflib::cpr);
            EXPECT_EQ(f.field(cpr, "CPR", "cType"), 5);
            EXPECT_EQ(f.field(cpr, "CPR", "pCount"), 1);
        }
        // These run across the whole chain of index records, so the first entry of a second VXR
        // must continue where the last entry of the one before stopped.
        std::int64_t next_record = 0, vxrs = 0, tail = 0;
        for (std::int64_t x = f.field(v, "zVDR", "VXRhead"); x; x = f.field(x, "VXR", "VXRnext")) {
            ASSERT_EQ(types.at(x), cdflib::vxr);
            ++vxrs;
            tail = x;
            const std::int64_t n = f.field(x, "VXR", "Nentries");
            // An entry takes 16 bytes: 4 for First, 4 for Last, 8 for the offset. Nentries is used
            // here and in the loop, so an allocated but unused entry would fail the checks.
            EXPECT_EQ(f.field(x, "VXR", "RecordSize"), 28 + 16 * n);
            for (std::int64_t e = 0; e < n; ++e) {
                // The three arrays follow one another, each n long. With n = 256, First starts at
                // 28, Last at 1052 and the offsets at 2076.
                const std::int64_t first = f.at(x + 28 + 4 * e, 4), last = f.at(x + 28 + 4 * (n + e), 4);
                const std::int64_t at = f.at(x + 28 + 8 * n + 8 * e, 8);
                // Equality rules out both gaps and overlaps between blocks, and makes record 0 the
                // first one stored.
                EXPECT_EQ(first, next_record);
                next_record = last + 1;
                ASSERT_EQ(types.at(at), packed ? cdflib::cvvr : cdflib::vvr) << name;
                // The first block of B holds 3 records, 36 bytes: cSize is 36 when packed, and a
                // plain VVR is 12 + 36 = 48 bytes long.
                if (packed) EXPECT_EQ(f.field(at, "CVVR", "cSize"), (last - first + 1) * per_record);
                else EXPECT_EQ(f.field(at, "VVR", "RecordSize"), 12 + (last - first + 1) * per_record);
            }
        }
        // MaxRec is the last record's number, not a count: 999 for B, 0 for label, 1 for Epoch.
        EXPECT_EQ(f.field(v, "zVDR", "MaxRec"), next_record - 1) << name;
        EXPECT_EQ(f.field(v, "zVDR", "VXRtail"), tail);
        if (name == "B") {
            EXPECT_EQ(vxrs, 2) << "300 blocks, 256 entries a VXR";
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"B", "label", "Epoch"}));
    EXPECT_EQ(f.field(gdr, "GDR", "NzVars"), 3);

    // The attributes and their entries.
    std::map<std::string, std::vector<std::int64_t>> entries;
    std::int64_t attrs = 0;
    for (std::int64_t a = f.field(gdr, "GDR", "ADRhead"); a; a = f.field(a, "ADR", "ADRnext")) {
        ASSERT_EQ(types.at(a), cdflib::adr);
        EXPECT_EQ(f.field(a, "ADR", "RecordSize"), 324);
        // The increment comes after the comparison, so the current attribute's number is attrs - 1
        // in the loop over its entries.
        EXPECT_EQ(f.field(a, "ADR", "Num"), attrs++);
        const std::string name(reinterpret_cast<const char*>(&f.b[a + 68]));
        const bool global = f.field(a, "ADR", "Scope") == 1;
        // The scope decides which of the two entry lists is followed and, below, which entry type
        // and which count are expected.
        const std::int64_t head = f.field(a, "ADR", global ? "AgrEDRhead" : "AzEDRhead");
        for (std::int64_t e = head; e; e = f.field(e, "AEDR", "AEDRnext")) {
            ASSERT_EQ(types.at(e), global ? cdflib::agredr : cdflib::azedr);
            const auto t = static_cast<cdflib::DataType>(f.field(e, "AEDR", "DataType"));
            EXPECT_EQ(f.field(e, "AEDR", "RecordSize"),
                      56 + f.field(e, "AEDR", "NumElems") * static_cast<std::int64_t>(cdflib::type_size(t)));
            EXPECT_EQ(f.field(e, "AEDR", "AttrNum"), attrs - 1);
            // For a global attribute Num is the entry's own index; for a variable one it is the
            // number of the variable described, hence 0 and 2 for FILLVAL.
            entries[name].push_back(f.field(e, "AEDR", "Num"));
        }
        // Indexing the map creates an empty list for an attribute without entries, so its count is
        // still compared, with 0.
        EXPECT_EQ(static_cast<std::int64_t>(entries[name].size()),
                  f.field(a, "ADR", global ? "NgrEntries" : "NzEntries"));
    }
    EXPECT_EQ(f.field(gdr, "GDR", "NumAttr"), attrs);
    EXPECT_EQ(entries["Project"], (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(entries["FILLVAL"], (std::vector<std::int64_t>{0, 2}));   // variables B and Epoch
    EXPECT_EQ(entries["LABL_PTR_1"], (std::vector<std::int64_t>{0}));
}

TEST(CdfFormat, AWrittenFileHoldsTogetherByTheDescriptionsOffsets) {
    // Both rounds can use the same path because the file is removed before the image is returned.
    for (bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "GZIP" : "plain");
        walk(written("format_walk.cdf", gzip));
    }
}

// The refused calls share one writer, so the test also requires that it can still be closed after
// them.
TEST(CdfFormat, MisusesAreRefusedWithTheirReason) {
    cdflib::Writer w("format_misuse.cdf");
    const int a = w.add_variable("a", cdflib::DataType::int4, 1, {}, false);
    // The name alone must be enough for the refusal: this second call differs from the first in
    // whether the variable varies by record.
    EXPECT_THROW(w.add_variable("a", cdflib::DataType::int4, 1, {}, true), cdflib::Error);
    EXPECT_THROW(w.add_variable("g", cdflib::DataType::int4, 1, {}, true, 4), cdflib::Error);   // no compressor
    w.global_entry("units", cdflib::Entry::text("x"));
    EXPECT_THROW(w.variable_entry("units", a, cdflib::Entry::text("y")), cdflib::Error);   // one scope per attribute
    const std::int32_t two[2] = {1, 2};
    EXPECT_THROW(w.write_records(a, two, 2), cdflib::Error);   // one record, not varying
    w.close();
    std::remove("format_misuse.cdf");
}

}  // namespace
