#include "utilitylib/interpo.hpp"

#include "textfields/process.hpp"
#include "textfields/io.hpp"
#include "utilitylib/dates.hpp"

namespace utilitylib {

namespace {

struct Hms {
    int h = 0, m = 0, s = 0, ms = 0;
    explicit Hms(int msday) { comildayinv(msday, h, m, s, ms); }
};

void report_head() { textfields::out().free("***utilitylib/interpo: interpollation impossible"); }

}  // namespace

void interpo(std::span<const float> y1, std::span<const int> t1, int n1, std::span<float> y2,
             std::span<const int> t2, int n2, int tol, int& ierr) {
    auto& o = textfields::out();
    ierr = 0;
    if (n1 < 2) {
        report_head();
        o.free("   n1=", n1);
        ierr = 1;
        return;
    }
    if (n2 < 2) {
        report_head();
        o.free("   n2=", n2);
        ierr = 2;
        return;
    }
    for (int i = 0; i < n2; ++i) y2[static_cast<size_t>(i)] = 0.0f;

    auto T1 = [&](int j) { return t1[static_cast<size_t>(j - 1)]; };
    auto Y1 = [&](int j) { return y1[static_cast<size_t>(j - 1)]; };

    for (int i = 1; i <= n2; ++i) {
        const int t = t2[static_cast<size_t>(i - 1)];
        int j = 2;
        while (j <= n1 && T1(j) < t) ++j;
        if (j > n1) {
            const Hms a(t), b(T1(1)), c(T1(n1));
            report_head();
            o.free("   for i= ", i, " in tab2, time ", t, " is out of time range of tab1: ", T1(1), " - ", T1(n1));
            o.free("time ", a.h, a.m, a.s, a.ms, " is out of interval :");
            o.free("     ", b.h, b.m, b.s, b.ms, " - ", c.h, c.m, c.s, c.ms);
            o.free("anomalie ", 3, " bornes temps1 mal adaptees au temps2");
            ierr = 3;
            return;
        }
        const int tlo = T1(j - 1);
        const int thi = T1(j);
        if (t < tlo) {
            const Hms a(t), b(tlo), c(thi);
            report_head();
            o.free("   for i= ", i, " in tab2, time ", t, " is out of time range ", tlo, " - ", thi);
            o.free("time ", a.h, a.m, a.s, a.ms, "is out of interval :");
            o.free("     ", b.h, b.m, b.s, b.ms, " - ", c.h, c.m, c.s, c.ms);
            o.free("anomalie ", 4, " mauvais cadre pour temps1");
            ierr = 4;
            return;
        }
        const int dt = thi - tlo;
        if (dt > tol) {
            const Hms a(t);
            report_head();
            o.free("   for i= ", i, " in tab2, at time ", t, " HMSmS=", a.h, a.m, a.s, a.ms);
            o.free("   delta T=", dt, " = ", thi, "-", tlo, " for j1,j2=", j - 1, j);
            o.free("   est plus grand que ", tol);
            o.free("anomalie ", 5, " tolerence trop petite");
            ierr = 5;
            return;
        }
        if (dt == 0) {
            // Two samples at the target's own time (only possible at the
            // start of table 1): take the first of them rather than 0/0.
            y2[static_cast<size_t>(i - 1)] = Y1(j - 1);
            continue;
        }
        y2[static_cast<size_t>(i - 1)] =
            Y1(j - 1) + static_cast<float>(t - tlo) * (Y1(j) - Y1(j - 1)) / static_cast<float>(dt);
    }
}

}  // namespace utilitylib
