// FFT against a direct discrete Fourier transform computed in double
// precision, and the worked cases of the transform.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include "deconvolib/deconvolib.hpp"
#include "helpers.hpp"
#include "test_common/support.hpp"

using namespace deconvolib;
using dtest::cdouble;
using dtest::cfloat;

namespace {

std::vector<cfloat> random_complex(int n, unsigned seed) {
    const auto re = dtest::random_floats(static_cast<std::size_t>(n), seed);
    const auto im = dtest::random_floats(static_cast<std::size_t>(n), seed + 1000);
    std::vector<cfloat> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = {re[static_cast<std::size_t>(i)], im[static_cast<std::size_t>(i)]};
    return v;
}

// Bin k of the direct transform: sign -1 with 1/n (forward) or +1 unscaled.
cdouble dft_bin(const std::vector<cfloat>& x, int k, int sign, const std::vector<cdouble>& roots) {
    const long long n = static_cast<long long>(x.size());
    cdouble s = 0.0;
    for (long long j = 0; j < n; ++j) {
        cdouble w = roots[static_cast<std::size_t>((j * k) % n)];
        if (sign > 0) w = std::conj(w);
        s += cdouble(x[static_cast<std::size_t>(j)]) * w;
    }
    return sign < 0 ? s / static_cast<double>(n) : s;
}

struct DftCase {
    int n;
    int bins;  // bins compared (all when >= n)
};

// Largest error over the compared bins, relative to the rms magnitude of the
// exact transform over those bins.
double relative_error(int n, int isign, int bins, unsigned seed) {
    const auto x = random_complex(n, seed);
    std::vector<cdouble> roots(static_cast<std::size_t>(n));  // exp(-2 pi i m / n)
    for (int m = 0; m < n; ++m) {
        const double a = -2.0 * M_PI * m / n;
        roots[static_cast<std::size_t>(m)] = {std::cos(a), std::sin(a)};
    }
    auto y = x;
    fftpatn(y, n, isign);
    const int step = bins >= n ? 1 : n / bins;
    double err = 0.0, pow = 0.0;
    int cnt = 0;
    for (int k = 0; k < n; k += step) {
        const int kk = (k + (step > 1 ? 7 * (k / step) % step : 0)) % n;  // spread the compared bins
        const cdouble e = dft_bin(x, kk, isign == 1 ? -1 : 1, roots);
        err = std::max(err, std::abs(cdouble(y[static_cast<std::size_t>(kk)]) - e));
        pow += std::norm(e);
        ++cnt;
    }
    return err / std::sqrt(pow / cnt);
}

}  // namespace

TEST(Fftpatn, MatchesDirectTransformForwardAndInverse) {
    const DftCase cases[] = {{2, 2}, {4, 4}, {8, 8}, {16, 16}, {64, 64}, {256, 256}, {1024, 1024},
                             {4096, 4096}, {16384, 96}, {65536, 64}};
    for (const auto& c : cases) {
        // Single-precision level: about one rounding unit per stage.
        const double tol = 1.2e-7 * (1.0 + std::log2(static_cast<double>(c.n)));
        const double ef = relative_error(c.n, 1, c.bins, 11u + static_cast<unsigned>(c.n));
        const double ei = relative_error(c.n, -1, c.bins, 29u + static_cast<unsigned>(c.n));
        EXPECT_LT(ef, tol) << "forward n=" << c.n;
        EXPECT_LT(ei, tol) << "inverse n=" << c.n;
    }
}

// The transform written as plainly as possible: each stage sweeps the whole
// array once, j = 1 .. le1, with one cosine/sine pair per stage and the
// twiddle advanced by a double-precision complex product after each j;
// values are rounded to single precision when stored. The library must give
// the same bits for every size, including those long enough to be worked in
// blocks.
static std::vector<cfloat> plain_fft(std::vector<cfloat> x, int isign) {
    const int n = static_cast<int>(x.size());
    int m = 0;
    while ((1 << m) < n) ++m;
    for (int l = 1; l <= m; ++l) {
        const int le = 1 << (m + 1 - l), le1 = le / 2;
        const double wr = std::cos(3.14159265358979 / le1);
        const double wi = (isign == 1 ? -1.0 : 1.0) * std::sin(3.14159265358979 / le1);
        double ur = 1.0, ui = 0.0;
        for (int j = 1; j <= le1; ++j) {
            for (int i = j; i <= n; i += le) {
                cfloat& a = x[static_cast<std::size_t>(i - 1)];
                cfloat& b = x[static_cast<std::size_t>(i + le1 - 1)];
                const double dr = double(a.real()) - b.real(), di = double(a.imag()) - b.imag();
                const cfloat t(a.real() + b.real(), a.imag() + b.imag());
                b = cfloat(static_cast<float>(dr * ur - di * ui), static_cast<float>(dr * ui + di * ur));
                a = t;
            }
            const double t = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = t;
        }
    }
    for (int i = 1, j = 1; i <= n - 1; ++i) {
        if (i < j) std::swap(x[static_cast<std::size_t>(i - 1)], x[static_cast<std::size_t>(j - 1)]);
        int k = n / 2;
        while (k < j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
    if (isign == 1)
        for (auto& v : x) v = cfloat(v.real() / static_cast<float>(n), v.imag() / static_cast<float>(n));
    return x;
}

TEST(Fftpatn, SameBitsAsOneSweepPerStageWithTheTwiddleRecurrence) {
    for (int n : {2, 8, 1024, 4096, 8192, 65536}) {
        for (int isign : {1, -1}) {
            const auto x = random_complex(n, 41u + static_cast<unsigned>(n));
            const auto want = plain_fft(x, isign);
            auto got = x;
            fftpatn(got, n, isign);
            int first = 0;  // first element that differs
            while (first < n && got[static_cast<std::size_t>(first)] == want[static_cast<std::size_t>(first)]) ++first;
            EXPECT_EQ(first, n) << "n=" << n << " isign=" << isign;
        }
    }
}

TEST(Fftpatn, AnyOtherSignIsTheInverse) {
    const int n = 64;
    const auto x = random_complex(n, 5);
    auto a = x, b = x;
    fftpatn(a, n, -1);
    fftpatn(b, n, 7);
    EXPECT_EQ(a, b);
}

TEST(Fftpatn, ForwardThenInverseReturnsTheInput) {
    for (int n : {1, 2, 32, 2048, 65536}) {
        const auto x = random_complex(n, 3);
        auto y = x;
        fftpatn(y, n, 1);
        fftpatn(y, n, -1);
        double err = 0.0;
        for (int i = 0; i < n; ++i) err = std::max(err, double(std::abs(y[i] - x[i])));
        EXPECT_LT(err, 1.0e-6 * std::log2(2.0 * n)) << "n=" << n;
    }
}

TEST(Fftpatn, SinglePointIsUnchanged) {
    std::vector<cfloat> x{{1.5f, -2.25f}};
    fftpatn(x, 1, 1);
    EXPECT_EQ(x[0], cfloat(1.5f, -2.25f));
    fftpatn(x, 1, -1);
    EXPECT_EQ(x[0], cfloat(1.5f, -2.25f));
}

TEST(Fftpatn, ConstantGoesToTheZeroFrequencyOnly) {
    const int n = 1024;
    const float q = 3.7f;
    std::vector<cfloat> x(n, cfloat(q, 0.0f));
    fftpatn(x, n, 1);
    EXPECT_NEAR(x[0].real(), q, 4e-7 * q);
    EXPECT_NEAR(x[0].imag(), 0.0f, 1e-6f);
    for (int i = 1; i < n; ++i) EXPECT_LT(std::abs(x[i]), 1e-6f) << "i=" << i;
}

TEST(Fftpatn, CosineOfThreeCyclesLandsOnPlusAndMinusThree) {
    for (int n : {16, 2048}) {
        std::vector<cfloat> x(n);
        for (int j = 0; j < n; ++j) x[j] = {static_cast<float>(std::cos(2.0 * M_PI * 3.0 * j / n)), 0.0f};
        fftpatn(x, n, 1);
        for (int i = 1; i <= n; ++i) {
            const float want = (i == 4 || i == n - 2) ? 0.5f : 0.0f;
            EXPECT_NEAR(x[i - 1].real(), want, 2e-7f) << "n=" << n << " element " << i;
            EXPECT_NEAR(x[i - 1].imag(), 0.0f, 2e-7f) << "n=" << n << " element " << i;
        }
    }
}

TEST(Fftpatn, NotAPowerOfTwoStopsBeforeTouchingTheArray) {
    for (int n : {3, 6, 1000, 2047, 2049}) {
        auto x = random_complex(n, 1);
        const auto before = x;
        constexpr std::string_view text = "FFTPATN        *** ABORTED ! N NOT A POWER OF 2         ***";
        static_assert(text.size() == 59);
        EXPECT_STOP(fftpatn(x, n, 1), 0, text) << "n=" << n;
        EXPECT_EQ(x, before) << "n=" << n;
    }
}

TEST(Fftpatn, CountLargerThanTheArrayStops) {
    std::vector<cfloat> x(512, cfloat(1.0f, 0.0f));
    EXPECT_THROW(fftpatn(x, 1024, 1), textfields::ProcessExit);
    EXPECT_EQ(x[0], cfloat(1.0f, 0.0f));
}

TEST(Fftpatn, CountBelowOneChangesNothing) {
    std::vector<cfloat> x{{1.0f, 2.0f}, {3.0f, 4.0f}};
    const auto before = x;
    fftpatn(x, 0, 1);
    fftpatn(x, -4, -1);
    EXPECT_EQ(x, before);
}
