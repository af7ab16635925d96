#pragma once

#include <QElapsedTimer>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

// Ours against a baseline, measured in turn (ABAB…) in one process, so that a
// change in the machine's speed hits both alike. Each pair gives one ratio;
// the figure is their median and the spread their largest over their smallest.
namespace BenchPairs {

struct Figure
{
    double ratio = 0;
    double spread = 0;
    double ours = 0; // medians of the samples, for verbose output
    double baseline = 0;
};

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double millisOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Pair i is ours[i] against baseline[i], measured in turn.
inline Figure figureOf(const std::vector<double> &ours, const std::vector<double> &baseline)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(ours.size(), baseline.size()); ++i)
        ratios.push_back(ours[i] / std::max(baseline[i], 1e-9));
    if (ratios.empty())
        return {};
    if (qEnvironmentVariableIsSet("PARVELA_BENCH_VERBOSE")) {
        std::printf("# pair ratios:");
        for (double r : ratios)
            std::printf(" %.3f", r);
        std::printf("\n");
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    return Figure{median(ratios), *high / std::max(*low, 1e-9), median(ours), median(baseline)};
}

// Each sampler runs its work once and returns what it measured (a time, or
// any cost where lower is better). A pair's ratio is the median of `perPair`
// of ours over the median of as many baseline samples, taken in turn.
inline Figure alternate(int pairs, int perPair, const std::function<double()> &ours,
                        const std::function<double()> &baseline)
{
    std::vector<double> pairOurs, pairBase;
    for (int p = 0; p < std::max(pairs, 5); ++p) {
        std::vector<double> a, b;
        for (int i = 0; i < std::max(perPair, 1); ++i) {
            a.push_back(ours());
            b.push_back(baseline());
        }
        pairOurs.push_back(median(a));
        pairBase.push_back(median(b));
    }
    return figureOf(pairOurs, pairBase);
}

// The same with timed work: each sample is the milliseconds of one run.
inline Figure alternateTimed(int pairs, int perPair, const std::function<void()> &ours,
                             const std::function<void()> &baseline)
{
    return alternate(pairs, perPair, [&] { return millisOf(ours); }, [&] { return millisOf(baseline); });
}

// "NAME: ratio R" and "NAME: spread S"; with PARVELA_BENCH_VERBOSE the medians too.
inline void report(const char *name, const Figure &f)
{
    std::printf("%s: ratio %.3f\n%s: spread %.3f\n", name, f.ratio, name, f.spread);
    if (qEnvironmentVariableIsSet("PARVELA_BENCH_VERBOSE"))
        std::printf("# %s: ours %.3f, baseline %.3f\n", name, f.ours, f.baseline);
    std::fflush(stdout);
}

} // namespace BenchPairs
