// Second counts, ISO encoding, arithmetic on ISO texts, the system clock.
#include <cstdint>
#include <ctime>
#include <string>

#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"
#include "utilitylib/dates.hpp"

namespace utilitylib {

using textfields::FixedText;
using textfields::Layout;
using textfields::out;
using textfields::stop;

namespace {

// Whole seconds in 64 bits (a day count from 1950 passes 2^31 seconds early
// in 2018), the sub-second parts added in extended precision.
long double second_count(int njul, int ih, int im, int is, int ims, int imicro) {
    const std::int64_t whole = static_cast<std::int64_t>(njul) * 86400 + static_cast<std::int64_t>(ih) * 3600 +
                               static_cast<std::int64_t>(im) * 60 + is;
    return static_cast<long double>(whole) + static_cast<long double>(ims) / 1000.0L +
           static_cast<long double>(imicro) / 1000000.0L;
}

// Splits a second count; `prefix` is the 15-character routine name of the
// stop texts.
void split_seconds(double d, std::string_view prefix, std::string_view negative_stop, int& njul, int& ih,
                   int& im, int& is, int& ims, int& imicro) {
    // Beyond 2^31 days (or not a number at all) a count cannot be split into
    // 32-bit fields: refused like a negative count rather than wrapped.
    if (!(d >= 0.0) || !(d / 86400.0 < 2147483648.0)) stop(negative_stop);
    auto fail = [&](std::string_view reason) {
        std::string text(prefix);
        text += reason;
        stop(text);
    };
    njul = static_cast<int>(d / 86400.0);
    d -= static_cast<double>(njul) * 86400.0;
    ih = static_cast<int>(d / 3600.0);
    d -= static_cast<double>(ih) * 3600.0;
    if (ih < 0 || ih > 24) {
        out().free("***/ NBDAY,IH=", njul, ih);
        fail("*** ABORTED ! ERROR ON IH                ***");
    }
    im = static_cast<int>(d / 60.0);
    d -= static_cast<double>(im) * 60.0;
    if (im < 0 || im > 59) {
        out().free("***/ NBDAY,IH,IM=", njul, ih, im);
        fail("*** ABORTED ! ERROR ON IM                ***");
    }
    is = static_cast<int>(d);
    d -= static_cast<double>(is);
    if (is < 0 || is > 59) {
        out().free("***/ NBDAY,IH,IM,IS=", njul, ih, im, is);
        fail("*** ABORTED ! ERROR ON IS                ***");
    }
    ims = static_cast<int>(d * 1000.0);
    d -= static_cast<double>(ims) / 1000.0;
    if (ims < 0 || ims > 999) {
        out().free("***/ IH,IM,IS,IMS=", ih, im, is, ims);
        fail("*** ABORTED ! ERROR ON IMS               ***");
    }
    imicro = static_cast<int>(d * 1000000.0);
    if (imicro < 0 || imicro > 999) {
        out().free("***/ IMC=", imicro);
        fail("*** ABORTED ! ERROR ON IMC               ***");
    }
}

// Date and time of an ISO text with its day count from 1950.
struct Stamp {
    int iyear = 0, imonth = 0, iday = 0, ih = 0, im = 0, is = 0, ims = 0, imicro = 0;
    int njul = 0;
};

Stamp stamp_of(std::string_view text) {
    Stamp s;
    decode_datiso(text, s.iyear, s.imonth, s.iday, s.ih, s.im, s.is, s.ims, s.imicro);
    cojd50(s.iyear, s.imonth, s.iday, s.njul);
    return s;
}

}  // namespace

void codecsec(int njul, int ih, int im, int is, int ims, int imicro, float& sec) {
    sec = static_cast<float>(second_count(njul, ih, im, is, ims, imicro));
}

void codecsecdbl(int njul, int ih, int im, int is, int ims, int imicro, double& sec) {
    sec = static_cast<double>(second_count(njul, ih, im, is, ims, imicro));
}

void codecsecinv(float sec, int& njul, int& ih, int& im, int& is, int& ims, int& imicro) {
    split_seconds(static_cast<double>(sec), "CODECSECINV    ",
                  "CODECSECINV    *** ABORTED ! DECSEC < 0                 ***", njul, ih, im, is, ims, imicro);
}

void codecsecdblinv(double sec, int& njul, int& ih, int& im, int& is, int& ims, int& imicro) {
    split_seconds(sec, "CODECSECDBLINV ", "CODECSECDBLINV *** ABORTED ! SECDBL < 0                 ***", njul, ih,
                  im, is, ims, imicro);
}

void encode_datiso(int iyear, int imonth, int iday, int ih, int im, int is, int ims, int imicro,
                   FixedText& text) {
    if (text.len() < 24) {
        out().free("*** error in encode_datiso");
        out().free("*** ABORTED !");
        stop("ENCODE_DATISO  *** ABORTED ! DATISO < 24 CHARACTERS     ***");
    }
    if (text.len() < 27 && imicro >= 0) {
        out().free("*** ABORTED !");
        stop("ENCODE_DATISO  *** ABORTED ! DATISO < 27 CHARACTERS     ***");
    }
    static const Layout long_form =
        Layout::parse("(I4.4,'-',I2.2,'-',I2.2,'T',I2.2,':',I2.2,':',I2.2,'.',I3.3,I3.3,'Z')", "encode_datiso");
    static const Layout short_form =
        Layout::parse("(I4.4,'-',I2.2,'-',I2.2,'T',I2.2,':',I2.2,':',I2.2,'.',I3.3,'Z')", "encode_datiso");
    if (imicro >= 0)
        textfields::write_text(text, long_form, iyear, imonth, iday, ih, im, is, ims, imicro);
    else
        textfields::write_text(text, short_form, iyear, imonth, iday, ih, im, is, ims);
}

void encode_datpat(int iyear, int imonth, int iday, int ih, int im, int is, int ims, int imicro,
                   FixedText& text) {
    FixedText work(27);
    encode_datiso(iyear, imonth, iday, ih, im, is, ims, imicro, work);
    clean_datiso(work.view(), text);
}

void addsec_datiso(std::string_view text_in, float dsec, FixedText& text_out) {
    const Stamp s = stamp_of(text_in);
    float sec = 0.0f;
    codecsec(0, s.ih, s.im, s.is, s.ims, s.imicro, sec);
    sec = sec + dsec;
    int nd = 0, ih = 0, im = 0, is = 0, ims = 0, imicro = 0;
    codecsecinv(sec, nd, ih, im, is, ims, imicro);
    int iyear = 0, imonth = 0, iday = 0;
    cdatjd50(s.njul + nd, iyear, imonth, iday);
    out().free("bis", ih, im, is, ims, imicro);
    encode_datiso(iyear, imonth, iday, ih, im, is, ims, imicro, text_out);
}

void addsecdbl_datiso(std::string_view text_in, double dsec, FixedText& text_out) {
    const Stamp s = stamp_of(text_in);
    double sec = 0.0;
    codecsecdbl(0, s.ih, s.im, s.is, s.ims, s.imicro, sec);
    sec = sec + dsec;
    int nd = 0, ih = 0, im = 0, is = 0, ims = 0, imicro = 0;
    codecsecdblinv(sec, nd, ih, im, is, ims, imicro);
    int iyear = 0, imonth = 0, iday = 0;
    cdatjd50(s.njul + nd, iyear, imonth, iday);
    encode_datiso(iyear, imonth, iday, ih, im, is, ims, imicro, text_out);
}

void compar_datiso(std::string_view text1, std::string_view text2, double& diff) {
    const Stamp a = stamp_of(text1);
    const Stamp b = stamp_of(text2);
    double s1 = 0.0, s2 = 0.0;
    codecsecdbl(0, a.ih, a.im, a.is, a.ims, a.imicro, s1);
    codecsecdbl(0, b.ih, b.im, b.is, b.ims, b.imicro, s2);
    diff = static_cast<double>(b.njul - a.njul) * 86400.0 + s2 - s1;
}

void gdatime(int& iyear, int& imonth, int& iday, int& ih, int& im, int& is) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    iyear = t.tm_year + 1900;
    imonth = t.tm_mon + 1;
    iday = t.tm_mday;
    ih = t.tm_hour;
    im = t.tm_min;
    is = t.tm_sec;
}

}  // namespace utilitylib
