// The window and panel lines of the result file, shared by the writer and the reader.
#include "window_table.hpp"

#include "header_table.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"

namespace rwvelmorlib::detail {

using textfields::IoStatus;
using textfields::Layout;
using textfields::LineSource;
using textfields::TextWriter;

namespace {

// The value layouts, parsed once.
struct Layouts {
    Layout date = Layout::parse("(I5,1X,I2.2,1X,I2.2,1X,I4)");
    Layout time = Layout::parse("(3I3.2,2I4,2X,A)");
    Layout i5 = Layout::parse("(I5)");
    Layout i8 = Layout::parse("(I8)");
    Layout e = Layout::parse("(E14.5)");
    Layout text = Layout::parse("(A)");
};
const Layouts& layouts() {
    static const Layouts l;
    return l;
}

// The value lines are read back in free form, as the program reads them.
template <class... T>
IoStatus value_line(LineSource& unit, long long* line, T&... v) {
    const IoStatus st = textfields::try_read_free(unit, v...);
    if (line) *line = unit.line_number();
    return st;
}

// Dates before 2000 are counted from 1 January 1950 so the count stays positive.
constexpr int days_1950_to_2000 = 18262;

}  // namespace

const std::array<LineRow<WindowHeadValues>, 3> window_rows = {{
    {day_count_label_2000,
     [](TextWriter& u, const WindowHeadValues& v) {
         const bool before2000 = *v.njul < 0;
         u.write(layouts().date, before2000 ? *v.njul + days_1950_to_2000 : *v.njul, *v.iday, *v.imonth, *v.iyear);
     },
     [](LineSource& u, const WindowHeadValues& v) { return value_line(u, v.date_line, *v.njul, *v.iday, *v.imonth, *v.iyear); },
     [](const WindowHeadValues& v) { return *v.njul < 0 ? day_count_label_1950 : day_count_label_2000; }, 4},
    {"Starting time (ih, im, is, ims, imicro):",
     [](TextWriter& u, const WindowHeadValues& v) {
         u.write(layouts().time, *v.ih, *v.im, *v.is, *v.ims, *v.imicro, v.datim);
     },
     [](LineSource& u, const WindowHeadValues& v) { return value_line(u, v.time_line, *v.ih, *v.im, *v.is, *v.ims, *v.imicro); }},
    {"Wave form anomaly level:",
     [](TextWriter& u, const WindowHeadValues& v) { u.write(layouts().i5, *v.iano); },
     [](LineSource& u, const WindowHeadValues& v) { return value_line(u, nullptr, *v.iano); }, nullptr, 1},
}};

const std::array<LineRow<PanelHeadValues>, 5> panel_rows = {{
    {"Processing step:",
     [](TextWriter& u, const PanelHeadValues& v) { u.write(layouts().i8, *v.istep); },
     [](LineSource& u, const PanelHeadValues& v) { return value_line(u, v.step_line, *v.istep); }, nullptr, 1},
    {"Title:",
     [](TextWriter& u, const PanelHeadValues& v) { u.line(trimmed(v.title_text)); },
     [](LineSource& u, const PanelHeadValues& v) { return textfields::try_read(u, layouts().text, *v.title); }},
    {"Time resolution (s):",
     [](TextWriter& u, const PanelHeadValues& v) { u.write(layouts().e, *v.dt); },
     [](LineSource& u, const PanelHeadValues& v) { return value_line(u, v.dt_line, *v.dt); }, nullptr, 1},
    {"Number of curves:",
     [](TextWriter& u, const PanelHeadValues& v) { u.write(layouts().i8, *v.ncurv); },
     [](LineSource& u, const PanelHeadValues& v) { return value_line(u, v.curves_line, *v.ncurv); }, nullptr, 1},
    {"Number of points per curves:",
     [](TextWriter& u, const PanelHeadValues& v) { u.write(layouts().i8, *v.npts); },
     [](LineSource& u, const PanelHeadValues& v) { return value_line(u, v.npts_line, *v.npts); }, nullptr, 1},
}};

}  // namespace rwvelmorlib::detail
