// Interactive entry of a date and of a time of day, asked again until valid.
#include "textfields/io.hpp"
#include "utilitylib/dates.hpp"

namespace utilitylib {

using textfields::out;

void read_date(std::string_view prompt, int& iday, int& imonth, int& iyear, textfields::LineSource& answers) {
    int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (;;) {
        out().free("iyear,imonth,iday ? (ex: 2001 09 24)");
        out().line(prompt);
        out().flush();  // the question must be on the terminal before the answer is awaited
        textfields::read_free(answers, iyear, imonth, iday);
        if (iyear < 1900) {
            out().free("iyear doit etre superieur a 1900");
            out().free("on recommence...");
            continue;
        }
        int leap = 0;
        coleapyear(iyear, leap);
        len[1] = leap ? 29 : 28;
        if (imonth < 1 || imonth > 12) {
            out().free("imonth must be between 1 or 12 please");
            out().free("again...");
            continue;
        }
        if (iday > len[imonth - 1]) {
            out().free();
            out().free("this month has only", len[imonth - 1], "days");
            out().free("again...");
            continue;
        }
        return;
    }
}

void read_date(std::string_view prompt, int& iday, int& imonth, int& iyear) {
    read_date(prompt, iday, imonth, iyear, textfields::in());
}

void read_time(std::string_view prompt, int& ih, int& im, int& is, textfields::LineSource& answers) {
    for (;;) {
        out().free("hour, minute, second ? (ex: 10,45,50)");
        out().line(prompt);
        out().flush();
        textfields::read_free(answers, ih, im, is);
        if (ih < 0 || ih > 24) {
            out().free("hour between 0 and 24 please");
            out().free("again...");
            continue;
        }
        if (ih == 24) {
            out().free("hour=24, => min, sec are set to zero");
            im = 0;
            is = 0;
            return;
        }
        if (im < 0 || im > 59) {
            out().free("minute between 0 and 59 please");
            out().free("again...");
            continue;
        }
        if (is < 0 || is > 59) {
            out().free("second between 0 and 59 please");
            out().free("again...");
            continue;
        }
        return;
    }
}

void read_time(std::string_view prompt, int& ih, int& im, int& is) {
    read_time(prompt, ih, im, is, textfields::in());
}

}  // namespace utilitylib
