// velmor_frames: the frame rotations at given times and spin axes, one JSON
// object a line, for checking them against other tools and for scripts.
//   velmor_frames < lines of "UNIX_SECONDS RA_DEG DEC_DEG"
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "framelib/frames.hpp"
#include "utilitylib/command.hpp"

namespace {

void put(std::ostringstream& o, const char* name, const framelib::Vec3& v) {
    o << ", \"" << name << "\": [" << v[0] << ", " << v[1] << ", " << v[2] << "]";
}

void put(std::ostringstream& o, const char* name, const framelib::Mat3& m) {
    o << ", \"" << name << "\": [";
    for (int i = 0; i < 3; ++i)
        o << (i ? ", " : "") << "[" << m[i][0] << ", " << m[i][1] << ", " << m[i][2] << "]";
    o << "]";
}

}  // namespace

constexpr const char* usage =
    "usage: velmor_frames < lines of \"UNIX_SECONDS RA_DEG DEC_DEG\"\n"
    "  prints per line the Sun (GEI of date), GMST, the dipole, gse_from_gei, gsm_from_gse,\n"
    "  the dipole tilt and gei_from_sr2 as one JSON object\n"
    "  --help      this text\n"
    "  --version   the version\n";

int main(int argc, char** argv) {
    utilitylib::standard_options(argc, argv, "velmor_frames", usage);
    if (argc > 1) utilitylib::usage_error("velmor_frames", std::string("unknown argument ") + argv[1]);
    utilitylib::end_on_interrupt("velmor_frames");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        double t = 0, ra = 0, dec = 0;
        std::string rest;
        if (!(in >> t >> ra >> dec) || (in >> rest)) {
            std::fprintf(stderr, "velmor_frames: not three numbers: %s\n", line.c_str());
            return 1;
        }
        if (const std::string why = framelib::spin_axis_fault(ra, dec); !why.empty()) {
            std::fprintf(stderr, "velmor_frames: %s: %s\n", line.c_str(), why.c_str());
            return 1;
        }
        const double jd = framelib::julian_date(t);
        const framelib::Sun s = framelib::sun(jd);
        const framelib::Dipole d = framelib::dipole(jd);
        double tilt = 0;
        const framelib::Mat3 gsm = framelib::gsm_from_gse(jd, &tilt);
        std::ostringstream o;
        o.precision(17);
        o << "{\"time\": " << t << ", \"jd\": " << jd;
        put(o, "sun_gei", s.gei);
        o << ", \"sun_longitude\": " << s.longitude_deg << ", \"obliquity\": " << s.obliquity_deg
          << ", \"gmst\": " << framelib::gmst_deg(jd) << ", \"g10\": " << d.g10 << ", \"g11\": " << d.g11
          << ", \"h11\": " << d.h11 << ", \"dipole_in_range\": " << (d.in_range ? "true" : "false");
        put(o, "dipole_gei", framelib::dipole_axis_gei(jd));
        put(o, "gse_from_gei", framelib::gse_from_gei(jd));
        put(o, "gsm_from_gse", gsm);
        o << ", \"tilt\": " << tilt;
        put(o, "gei_from_sr2", framelib::gei_from_sr2(jd, ra, dec));
        o << "}";
        std::cout << o.str() << '\n';
    }
    return 0;
}
