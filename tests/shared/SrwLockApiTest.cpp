/*
 * Checks that BindSrwLockApi fills each of the six SrwLockApi pointers with the kernel module's
 * export when the lookup resolves it, and with the matching SrwFallback function otherwise. A fake
 * kernel answers name lookups from the kSlots table, except for the names it lists as missing.
 * noKernelModule stands for a lookup that finds no module at all. Each slot's bound lambda reads
 * its pointer back from the global table, so the test can compare it with the expected address.
 * SrwLockApi is process-wide state, so the fixture's TearDown rebinds without a lookup and later
 * tests start from the fallbacks.
 */
#include "shared/SrwLockApi.h"

#include <array>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

using namespace papyra::shared;

namespace {

// Fake kernel exports with empty bodies: the tests only compare their addresses and never call
// them.
void kernelAcquireExclusive(SrwLockWord*) {}
bool kernelTryAcquireExclusive(SrwLockWord*) { return true; }
void kernelReleaseExclusive(SrwLockWord*) {}
void kernelAcquireShared(SrwLockWord*) {}
bool kernelTryAcquireShared(SrwLockWord*) { return true; }
void kernelReleaseShared(SrwLockWord*) {}

// Names in the kernel's table order, each with the fake kernel's and the fallback's address.
struct Slot
{
    const char* name;
    void* kernel;
    void* fallback;
    // Reads the current pointer out of the global SrwLockApi table on each call, so the value seen
    // is the one left by the latest bind.
    void* (*bound)();
};

// The six entries must match the SrwLockApi members their lambdas read; the NothingExported case
// below repeats the same six names by hand.
const std::array<Slot, 6> kSlots{{
    {"AcquireSRWLockExclusive", reinterpret_cast<void*>(&kernelAcquireExclusive),
     reinterpret_cast<void*>(&SrwFallbackAcquireExclusive),
     [] { return reinterpret_cast<void*>(SrwLockApi.AcquireSRWLockExclusive); }},
    {"TryAcquireSRWLockExclusive", reinterpret_cast<void*>(&kernelTryAcquireExclusive),
     reinterpret_cast<void*>(&SrwFallbackTryAcquireExclusive),
     [] { return reinterpret_cast<void*>(SrwLockApi.TryAcquireSRWLockExclusive); }},
    {"ReleaseSRWLockExclusive", reinterpret_cast<void*>(&kernelReleaseExclusive),
     reinterpret_cast<void*>(&SrwFallbackReleaseExclusive),
     [] { return reinterpret_cast<void*>(SrwLockApi.ReleaseSRWLockExclusive); }},
    {"AcquireSRWLockShared", reinterpret_cast<void*>(&kernelAcquireShared),
     reinterpret_cast<void*>(&SrwFallbackAcquireShared),
     [] { return reinterpret_cast<void*>(SrwLockApi.AcquireSRWLockShared); }},
    {"TryAcquireSRWLockShared", reinterpret_cast<void*>(&kernelTryAcquireShared),
     reinterpret_cast<void*>(&SrwFallbackTryAcquireShared),
     [] { return reinterpret_cast<void*>(SrwLockApi.TryAcquireSRWLockShared); }},
    {"ReleaseSRWLockShared", reinterpret_cast<void*>(&kernelReleaseShared),
     reinterpret_cast<void*>(&SrwFallbackReleaseShared),
     [] { return reinterpret_cast<void*>(SrwLockApi.ReleaseSRWLockShared); }},
}};

// A loaded kernel module that exports every lock function but the ones named.
struct FakeKernel
{
    std::set<std::string> missing;

    // The returned lookup and its resolver both capture this, so the FakeKernel must stay alive as
    // long as either may be called.
    KernelModuleLookup lookup()
    {
        return [this]() -> std::optional<ModuleProcResolver> {
            return [this](const char* name) -> void* {
                // A name in missing resolves to null even though kSlots knows it; a name found in
                // neither set also resolves to null.
                if (missing.count(name))
                    return nullptr;
                for (const Slot& slot : kSlots)
                    if (std::string(slot.name) == name)
                        return slot.kernel;
                return nullptr;
            };
        };
    }
};

KernelModuleLookup noKernelModule()
{
    // An empty optional: the lookup reports that no kernel module is loaded, so no name is ever
    // asked for.
    return [] { return std::optional<ModuleProcResolver>(); };
}

struct BindCase
{
    const char* label;
    bool kernelPresent;
    std::set<std::string> missing;
};

// Lets gtest print a case by its label in failure messages instead of dumping its bytes.
void PrintTo(const BindCase& c, std::ostream* os)
{
    *os << c.label;
}

class BindSrwLockApiTest : public ::testing::TestWithParam<BindCase>
{
protected:
    // Binding with no lookup resets every pointer to its fallback, so no kernel address from this
    // case leaks into the next test.
    void TearDown() override { BindSrwLockApi(); }
};

} // namespace

// Each case binds over a table that already holds every kernel function, so a pointer that
// is not reset to its fallback first would show up as a stale kernel address.
TEST_P(BindSrwLockApiTest, EachPointerHoldsTheKernelExportOrItsFallback)
{
    const BindCase& c = GetParam();
    FakeKernel full;
    BindSrwLockApi(full.lookup());

    FakeKernel kernel{c.missing};
    BindSrwLockApi(c.kernelPresent ? kernel.lookup() : noKernelModule());

    for (const Slot& slot : kSlots) {
        // Example: in TryFunctionsMissing the two Try names are missing, so those two slots expect
        // their fallbacks and the other four expect the fake kernel's addresses.
        const bool exported = c.kernelPresent && !c.missing.count(slot.name);
        EXPECT_EQ(slot.bound(), exported ? slot.kernel : slot.fallback) << slot.name;
    }
}

// The last argument names each instance after its label, which uses only letters and digits as
// gtest test names need.
INSTANTIATE_TEST_SUITE_P(
    KernelModules, BindSrwLockApiTest,
    ::testing::Values(
        BindCase{"AllSixExported", true, {}},
        BindCase{"TryFunctionsMissing", true,
                 {"TryAcquireSRWLockExclusive", "TryAcquireSRWLockShared"}},
        BindCase{"NothingExported", true,
                 {"AcquireSRWLockExclusive", "TryAcquireSRWLockExclusive",
                  "ReleaseSRWLockExclusive", "AcquireSRWLockShared", "TryAcquireSRWLockShared",
                  "ReleaseSRWLockShared"}},
        BindCase{"NoKernelModule", false, {}}),
    [](const ::testing::TestParamInfo<BindCase>& info) { return info.param.label; });

TEST(BindSrwLockApi, WithoutLookupKeepsAllFallbacks)
{
    FakeKernel full;
    // Binding the full kernel first means a bind without lookup that left the pointers untouched
    // would fail every check.
    BindSrwLockApi(full.lookup());
    BindSrwLockApi();
    for (const Slot& slot : kSlots)
        EXPECT_EQ(slot.bound(), slot.fallback) << slot.name;
}
