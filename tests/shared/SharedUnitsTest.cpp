/*
 * Tests what SharedUnitsScope sets up on entry and tears down on exit. Entry builds the locale
 * list and binds the SRW fallback functions. Exit frees the list and the object stored beside it,
 * clears the bound function table, and releases every stored library handle. The probe module is
 * loaded through dlopen so the tests can watch handles being released, and nested scopes must
 * leave all of this to the outermost one.
 */
#include "shared/SharedUnits.h"

#include <dlfcn.h>

#include <algorithm>

#include <gtest/gtest.h>

using namespace papyra::shared;

namespace {

bool allEmpty(const auto& handles)
{
    // True when every slot is null; works for both the function table and the handle array.
    return std::all_of(handles.begin(), handles.end(), [](auto h) { return h == nullptr; });
}

bool probeLoaded()
{
    // RTLD_NOLOAD only reports whether the module is already in the process. A successful call
    // still adds a reference, so it is released again at once.
    void* handle = dlopen(SHARED_UNITS_PROBE_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

void* loadProbe()
{
    // Each call adds one reference, so every stored handle needs its own release before the module
    // leaves the process.
    void* handle = dlopen(SHARED_UNITS_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    return handle;
}

void noop() {}

// An object whose destruction the test can see.
struct Tracked
{
    explicit Tracked(bool& destroyed) : m_destroyed(destroyed) {}
    ~Tracked() { m_destroyed = true; }
    bool& m_destroyed;
};

} // namespace

TEST(SharedUnits, ScopeBuildsTheListOnEntryAndFreesItOnExit)
{
    ASSERT_EQ(localeList(), nullptr);
    {
        SharedUnitsScope units;
        ASSERT_NE(localeList(), nullptr);
        EXPECT_EQ(localeList()->size(), kLocaleCount);
        EXPECT_EQ(localeListObject(), nullptr);
    }
    EXPECT_EQ(localeList(), nullptr);
}

TEST(SharedUnits, StartUpBindsAllFallbacksAndShutdownKeepsThem)
{
    {
        SharedUnitsScope units;
        // The fallbacks stay bound after the scope ends, so a lock can still be taken and freed
        // outside it.
        EXPECT_EQ(SrwLockApi.AcquireSRWLockExclusive, &SrwFallbackAcquireExclusive);
        EXPECT_EQ(SrwLockApi.TryAcquireSRWLockShared, &SrwFallbackTryAcquireShared);
    }
    EXPECT_EQ(SrwLockApi.ReleaseSRWLockShared, &SrwFallbackReleaseShared);

    SrwLockWord lock = nullptr;
    EXPECT_TRUE(SrwLockApi.TryAcquireSRWLockExclusive(&lock));
    SrwLockApi.ReleaseSRWLockExclusive(&lock);
    SrwFallbackFreeLock(&lock);
}

TEST(SharedUnits, ShutdownClearsTheFunctionTableAndReleasesEveryHandleSet)
{
    ASSERT_FALSE(probeLoaded());
    {
        SharedUnitsScope units;
        // Every slot is filled and three handles are stored, including two slots of the handle
        // array, so shutdown must clear and release each one.
        BoundFunctionTable.fill(&noop);
        BoundLibraryHandles[1] = loadProbe();
        BoundLibraryHandles[3] = loadProbe();
        FurtherModuleHandle = loadProbe();
        ASSERT_TRUE(probeLoaded());
    }
    EXPECT_TRUE(allEmpty(BoundFunctionTable));
    EXPECT_TRUE(allEmpty(BoundLibraryHandles));
    EXPECT_EQ(FurtherModuleHandle, nullptr);
    // Three loads, three releases: only then does the module leave the process.
    EXPECT_FALSE(probeLoaded());
}

TEST(SharedUnits, ShutdownFreesTheObjectBesideTheList)
{
    bool destroyed = false;
    {
        SharedUnitsScope units;
        // The object is owned only by this shared pointer, so the flag shows shutdown destroyed
        // it.
        localeListObject() = std::make_shared<Tracked>(destroyed);
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(localeListObject(), nullptr);
}

TEST(SharedUnits, RunsTwiceInSequence)
{
    // A second scope must rebuild the list over the same table and clear again the slot set in the
    // first run.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        SharedUnitsScope units;
        ASSERT_NE(localeList(), nullptr);
        EXPECT_EQ(localeList()->size(), kLocaleCount);
        EXPECT_EQ(&localeList()->at(0), &LocaleTable.front());
        BoundFunctionTable[0] = &noop;
    }
    EXPECT_EQ(localeList(), nullptr);
    EXPECT_TRUE(allEmpty(BoundFunctionTable));
}

TEST(SharedUnits, NestedScopeLeavesTheStepsToTheOutermost)
{
    SharedUnitsScope outer;
    const LocaleList* list = localeList();
    {
        // The inner scope must neither rebuild nor free the list the outer one built.
        SharedUnitsScope inner;
        EXPECT_EQ(localeList(), list);
    }
    EXPECT_EQ(localeList(), list);
}
