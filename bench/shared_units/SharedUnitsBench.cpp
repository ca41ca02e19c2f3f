// What the shared units add to a program's start-up and shutdown, and what an uncontended
// fallback lock costs. Run by hand; prints nanoseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "shared/SharedUnits.h"

using namespace papyra::shared;

namespace {

using Clock = std::chrono::steady_clock;

// Runs work rounds times per sample, keeps each sample's mean per call, and returns the median
// sample, which one slow sample cannot shift; samples must be at least one.
template<typename Work>
double medianNanoseconds(int samples, int rounds, Work work)
{
    std::vector<double> perRound;
    perRound.reserve(samples);
    for (int s = 0; s < samples; ++s) {
        const auto begin = Clock::now();
        for (int r = 0; r < rounds; ++r)
            work();
        const std::chrono::duration<double, std::nano> spent = Clock::now() - begin;
        perRound.push_back(spent.count() / rounds);
    }
    // nth_element puts the middle element in place without a full sort; with 51 samples that is
    // index 25.
    std::nth_element(perRound.begin(), perRound.begin() + samples / 2, perRound.end());
    return perRound[samples / 2];
}

} // namespace

int main()
{
    // Timed once on its own, so any one-time cost of the first scope shows here and stays out of
    // the median below.
    const auto first = Clock::now();
    { SharedUnitsScope units; }
    const std::chrono::duration<double, std::nano> cold = Clock::now() - first;
    std::printf("first start-up + shutdown:        %10.0f ns\n", cold.count());

    std::printf("start-up + shutdown (median):     %10.0f ns\n",
                medianNanoseconds(51, 1000, [] { SharedUnitsScope units; }));

    SrwLockWord lock = nullptr;
    std::printf("fallback exclusive acquire+release: %8.1f ns\n",
                medianNanoseconds(51, 100000, [&] {
                    SrwLockApi.AcquireSRWLockExclusive(&lock);
                    SrwLockApi.ReleaseSRWLockExclusive(&lock);
                }));
    std::printf("fallback shared try+release:        %8.1f ns\n",
                medianNanoseconds(51, 100000, [&] {
                    // Release only after a successful try, keeping acquires and releases paired.
                    if (SrwLockApi.TryAcquireSRWLockShared(&lock))
                        SrwLockApi.ReleaseSRWLockShared(&lock);
                }));
    SrwFallbackFreeLock(&lock);
    return 0;
}
