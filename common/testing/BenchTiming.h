#pragma once

#include <windows.h>

#include <algorithm>
#include <vector>

// Timing for the benchmark programs: the performance counter and the median
// of samples.
namespace qzdcom::testing {

inline LARGE_INTEGER BenchNow()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

inline double BenchSeconds(LARGE_INTEGER start)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(BenchNow().QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The middle sample, or the mean of the two middle ones; -1 without samples.
inline double BenchMedian(std::vector<double> samples)
{
    if (samples.empty())
        return -1;
    std::sort(samples.begin(), samples.end());
    const size_t middle = samples.size() / 2;
    return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

} // namespace qzdcom::testing
