// Timing pieces the benchmarks share: wall-clock milliseconds or seconds of
// a piece of work, and the median of a run's samples.
#pragma once

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double ms_since(std::chrono::steady_clock::time_point t0) { return seconds_since(t0) * 1000.0; }

// Milliseconds that work takes, its writes made visible.
template <class Work> double timed_ms(Work &&work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    benchmark::ClobberMemory();
    return ms_since(t0);
}

// The middle sample (the mean of the two middle ones for an even count); 0
// for none.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.empty() ? 0 : v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}
