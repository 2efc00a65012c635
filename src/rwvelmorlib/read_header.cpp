// Reader of the result file's header: the program's form (rheavelmor), the
// tools' (through read_header) and a header as a reader takes it back.
#include <algorithm>
#include <string>
#include <vector>

#include "header_table.hpp"
#include "read_common.hpp"

namespace rwvelmorlib {

namespace reading {

namespace {

// Texts kept between calls of rheavelmor.
struct HeaderTexts {
    FixedText tstart{line_width};  // first line of the file
    FixedText cbid{line_width};    // last label or comment line read
    FixedText ttrait{line_width};  // separator line
    FixedText tend{line_width};    // line that closes the file header
};
// One set per thread: readers on other threads (runs side by side) keep theirs.
thread_local HeaderTexts header_texts;

// What each header value held as asterisks is called in a warning.
struct AsteriskField {
    unsigned field;
    std::string_view what;
};
constexpr AsteriskField asterisk_fields[] = {
    {ResuHeader::field_ikds, "data set number"},       {ResuHeader::field_scnum, "spacecraft number"},
    {ResuHeader::field_start, "asked start date or time"}, {ResuHeader::field_dur, "asked duration"},
    {ResuHeader::field_nbp, "number of points for the windows"},
    {ResuHeader::field_nlis, "number of points for the detrend"},
    {ResuHeader::field_iselpa, "panels asked"},         {ResuHeader::field_nbseq, "number of windows"},
};

}  // namespace

std::vector<std::string> asterisk_warnings(const ResuHeader& h) {
    std::vector<std::string> out;
    for (const AsteriskField& f : asterisk_fields)
        if (h.asterisks & f.field)
            out.push_back("the header's " + std::string(f.what) +
                          " is written as asterisks (too wide for its field): not representable");
    return out;
}

void read_header(LineSource& unit, ResuHeader& h, const EchoSink& echo, std::size_t nflags,
                 long long* nbpan_line, bool strict) {
    HeaderTexts& t = header_texts;

    h.pathn1.blank();
    h.pathcal.blank();
    h.asterisks = 0;

    read_line(unit, t.tstart);
    if (!(t.tstart == detail::header_start)) {
        echo.free("***/ FIRST LINE OF FILE:");
        echo.free(t.tstart);
        echo.free(" *** rheavelmor");
        echo.free(" File is not a velmor.resu file");
        fail(ResuCondition::not_a_result_file, "not a result file (the first line is not \"START OF FILE HEADER\")",
             unit, std::max<long long>(unit.line_number(), 1));
    }
    do {
        read_line(unit, t.cbid);
    } while (!(t.cbid == detail::comments_end));
    read_line(unit, t.ttrait);

    // The labels are not checked: each row is a label line, then its value.
    detail::KeepLast values(unit);
    for (const detail::HeaderRow& row : detail::header_rows) {
        read_line(unit, t.cbid);
        check_io(row.read(values, h), unit);
        // The program's read ignores what follows the values; the writer never puts anything there.
        if (strict && row.items > 0 && detail::count_items(values.last()) > row.items)
            fail(ResuCondition::bad_value,
                 "the value line of \"" + std::string(row.label_for(h)) + "\" holds text after its values", unit,
                 unit.line_number());
        if (nbpan_line && &row.label == &detail::header_rows[detail::panel_count_row].label)
            *nbpan_line = unit.line_number();
    }
    read_line(unit, t.tend);

    echo.free(t.ttrait);
    echo.free(t.tstart);
    for (const detail::HeaderRow& row : detail::header_rows)
        if (row.echo) row.echo(echo, h, nflags);
    echo.free(t.tend);
    echo.free(t.ttrait);
    for (const std::string& w : asterisk_warnings(h)) echo.free(" *** rheavelmor: " + w);
}


}  // namespace reading

using namespace reading;
using textfields::TextWriter;

void rheavelmor(TextReader& unit, ResuHeader& h, const EchoSink& echo) {
    series_origin.next_head_read = false;  // a new file
    as_the_program(unit, [&] { read_header(unit, h, echo, h.iselpa.size()); });
}

void rheavelmor(TextReader& unit, int& ikds, FixedText& title, FixedText& project, FixedText& experiment,
                FixedText& scid, int& scnum, FixedText& fieldnat, FixedText& pathn1, FixedText& pathcal,
                int& iday, int& imonth, int& iyear, int& ih, int& im, int& is, float& dur, int& nbp, float& fdet,
                int& nlis, float& fc, float& fmin, float& fmax, std::span<int> iselpa, int& nbpan, int& nbseq,
                FixedText& bitrate, float& fe, float& fspin, float& ang1, float& ang2) {
    // The texts are read at the caller's lengths.
    ResuHeader h{.title = FixedText(title.len()),
                 .project = FixedText(project.len()),
                 .experiment = FixedText(experiment.len()),
                 .scid = FixedText(scid.len()),
                 .fieldnat = FixedText(fieldnat.len()),
                 .pathn1 = FixedText(pathn1.len()),
                 .pathcal = FixedText(pathcal.len()),
                 .bitrate = FixedText(bitrate.len())};
    pathn1.blank();
    pathcal.blank();
    const std::size_t nflags = std::min<std::size_t>(iselpa.size(), 7);
    series_origin.next_head_read = false;  // a new file
    as_the_program(unit, [&] { read_header(unit, h, EchoSink::standard_output(), nflags); });
    ikds = h.ikds;
    title = h.title;
    project = h.project;
    experiment = h.experiment;
    scid = h.scid;
    scnum = h.scnum;
    fieldnat = h.fieldnat;
    pathn1 = h.pathn1;
    pathcal = h.pathcal;
    iday = h.iday;
    imonth = h.imonth;
    iyear = h.iyear;
    ih = h.ih;
    im = h.im;
    is = h.is;
    dur = h.dur;
    nbp = h.nbp;
    fdet = h.fdet;
    nlis = h.nlis;
    fc = h.fc;
    fmin = h.fmin;
    fmax = h.fmax;
    std::copy_n(h.iselpa.begin(), nflags, iselpa.begin());
    nbpan = h.nbpan;
    nbseq = h.nbseq;
    bitrate = h.bitrate;
    fe = h.fe;
    fspin = h.fspin;
    ang1 = h.ang1;
    ang2 = h.ang2;
}

// ------------------------------------------------ as a reader takes it ---

namespace {

// Lines held in memory, one after the other.
class TextLines : public LineSource {
public:
    explicit TextLines(std::string text) : text_(std::move(text)) {}
    bool next_line(std::string_view& line) override {
        if (pos_ >= text_.size()) return false;
        const std::size_t end = text_.find('\n', pos_);
        const std::size_t stop = end == std::string::npos ? text_.size() : end;
        line = std::string_view(text_).substr(pos_, stop - pos_);
        pos_ = stop + 1;
        ++count_;
        return true;
    }
    std::string_view name() const override { return "internal text"; }
    long long line_number() const override { return count_; }

private:
    std::string text_;
    std::size_t pos_ = 0;
    long long count_ = 0;
};

}  // namespace

ResuHeader header_as_read(const ResuHeader& h) {
    TextWriter text;
    text.open_memory("internal text");
    wheavelmor(text, h);
    TextLines lines(text.take_memory());
    ResuHeader r;
    read_header(lines, r, EchoSink::discard(), r.iselpa.size());
    return r;
}

std::vector<std::string> header_warnings(const ResuHeader& h) { return asterisk_warnings(h); }

}  // namespace rwvelmorlib
