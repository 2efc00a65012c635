// Shared helpers of the generator tests: scratch directories, program runs,
// and a least-squares fit of sinusoids at known frequencies.
#pragma once

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "synth.hpp"
#include "test_common/support.hpp"

namespace synth_test {

namespace fs = std::filesystem;

using test_common::ScratchDir;
using test_common::slurp;
using test_common::split_lines;

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

// Runs the generator with `args` in `dir`; returns its exit status.
inline int run_synth(const ScratchDir& dir, const std::string& args) {
    const std::string cmd = "cd " + quote(dir.str()) + " && " + quote(VELMOR_SYNTH_EXE) + " " + args +
                            " > synth.out 2> synth.err";
    return std::system(cmd.c_str());
}

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs the calibration program in `dir` with the answers file `answers`.
inline ProgramRun run_program(const ScratchDir& dir, const std::string& answers = "answers.txt") {
    ProgramRun r;
    const std::string cmd = "cd " + quote(dir.str()) + " && " + quote(VELMOR_PROGRAM_EXE) + " < " + quote(answers) +
                            " > prog.out 2> prog.err";
    r.status = std::system(cmd.c_str());
    r.out = slurp(dir / "prog.out");
    r.err = slurp(dir / "prog.err");
    return r;
}

// Codes of the " anom. NNN : text" lines, in order.
inline std::vector<int> anomaly_codes(const std::string& out) {
    std::vector<int> v;
    for (const auto& l : split_lines(out))
        if (l.rfind(" anom. ", 0) == 0) v.push_back(std::atoi(l.c_str() + 7));
    return v;
}

// Least-squares fit of y(t_i) = a0 + sum_k Re(c_k exp(i 2 pi f_k t_i)); returns c_k.
inline std::vector<std::complex<double>> fit_lines(const std::vector<double>& t, const std::vector<double>& y,
                                                   const std::vector<double>& freqs) {
    const size_t m = 1 + 2 * freqs.size();
    std::vector<double> ata(m * m, 0.0), aty(m, 0.0), row(m);
    for (size_t i = 0; i < t.size(); ++i) {
        row[0] = 1.0;
        for (size_t k = 0; k < freqs.size(); ++k) {
            const double ph = 2.0 * M_PI * freqs[k] * t[i];
            row[1 + 2 * k] = std::cos(ph);
            row[2 + 2 * k] = -std::sin(ph);
        }
        for (size_t a = 0; a < m; ++a) {
            aty[a] += row[a] * y[i];
            for (size_t b = 0; b < m; ++b) ata[a * m + b] += row[a] * row[b];
        }
    }
    // Gaussian elimination with partial pivoting.
    for (size_t c = 0; c < m; ++c) {
        size_t p = c;
        for (size_t r = c + 1; r < m; ++r)
            if (std::fabs(ata[r * m + c]) > std::fabs(ata[p * m + c])) p = r;
        for (size_t b = 0; b < m; ++b) std::swap(ata[c * m + b], ata[p * m + b]);
        std::swap(aty[c], aty[p]);
        for (size_t r = c + 1; r < m; ++r) {
            const double f = ata[r * m + c] / ata[c * m + c];
            for (size_t b = c; b < m; ++b) ata[r * m + b] -= f * ata[c * m + b];
            aty[r] -= f * aty[c];
        }
    }
    std::vector<double> x(m);
    for (size_t c = m; c-- > 0;) {
        double s = aty[c];
        for (size_t b = c + 1; b < m; ++b) s -= ata[c * m + b] * x[b];
        x[c] = s / ata[c * m + c];
    }
    std::vector<std::complex<double>> out;
    for (size_t k = 0; k < freqs.size(); ++k) out.emplace_back(x[1 + 2 * k], x[2 + 2 * k]);
    return out;
}

}  // namespace synth_test
