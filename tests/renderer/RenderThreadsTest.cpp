// How many pages render at once: cores, the cgroup's CPU quota and the
// memory budget, each of which can be the one that binds.

#include <map>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "renderer/RenderThreads.h"

using namespace papyra::renderer;

namespace {

// Sizes in binary units, for the memory budgets below.
constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

// The expected thread counts fit the smaller of the cores and the whole pages the budget holds,
// with at least 1. For example, 2 GiB / 78.3 MB is 27.4, giving 27 on 64 cores. 1 GiB gives 13.7,
// so 13. 256 MiB gives 3.4, so 3, but only 2 on 2 cores. 50 MiB holds no page, and no budget or no
// cores still gives 1.
TEST(RenderThreads, TheBudgetCarriesNoMoreThreadsThanItHasRoomForPagesInFlight)
{
    struct Case {
        const char* machine;
        int cores;
        std::uint64_t budget;
        int threads;
    };
    // The budget is a quarter of the memory, at least 256 MiB, at most 2 GiB.
    const Case cases[] = {
        {"8 cores, 24 GB", 8, 2 * kGiB, 8},
        {"64 cores, 24 GB", 64, 2 * kGiB, 27},
        {"16 cores, 4 GB", 16, 1 * kGiB, 13},
        {"8 cores, 1 GB", 8, 256 * kMiB, 3},
        {"2 cores, 1 GB", 2, 256 * kMiB, 2},
        {"8 cores, a budget below one page", 8, 50 * kMiB, 1},
        {"no budget", 4, 0, 1},
        {"no cores reported", 0, 2 * kGiB, 1},
    };
    // A colour A4 page three times: the engine's bitmap, the decoded image
    // and the compressed copy, which at worst is as large.
    ASSERT_NEAR(double(RenderThreads::kBytesPerPage) / 1e6, 78.3, 0.1);
    // Passes the engine's per-page size, so each case rests on the same 78.3 MB figure checked
    // above.
    for (const Case& c : cases)
        EXPECT_EQ(RenderThreads::count(c.cores, c.budget, RenderThreads::kBytesPerPage), c.threads) << c.machine;
}

// Reads the real machine and cgroup, so only the bounds can be checked: at least 1 and at most the
// usable cores.
TEST(RenderThreads, ThisProcessRendersOnAtLeastOneAndAtMostItsCores)
{
    const int threads = RenderThreads::forThisProcess();
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, RenderThreads::usableCores());
}

// A /proc/<pid>/cgroup file and a cgroup tree with cpu.max files, as given.
class CgroupFixture {
public:
    // Names are paths relative to the temporary directory; missing parent folders are created
    // first.
    explicit CgroupFixture(const std::map<std::string, std::string>& files)
    {
        for (const auto& [name, text] : files) {
            const QString path = m_dir.filePath(QString::fromStdString(name));
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(text.data(), qint64(text.size()));
        }
    }
    // Points the limit at the fake process cgroup file and the fake cgroup root.
    int limit() const { return RenderThreads::cgroupCpuLimit(m_dir.filePath("proc-cgroup"), m_dir.filePath("root")); }

private:
    QTemporaryDir m_dir;
};

// Each cpu.max holds quota and period, and their ratio is the CPUs allowed, rounded up: 150000 /
// 100000 = 1.5 gives 2, and 10000 / 100000 gives 1. "max" means no limit, shown as 0. Every level
// from the process's cgroup up to the root is read, and the smallest limit wins. Only the "0::"
// line of the cgroup file is used. A missing file or an unreadable cpu.max yields 0, and ".."
// cannot climb above the root.
TEST(RenderThreads, TheTightestCpuQuotaOnTheWayToTheRootLimitsTheCores)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        int cpus;
    };
    // Lines of cgroup v1 controllers, with no "0::" line.
    const std::string v1 = "4:memory:/user.slice\n1:cpu:/\n";
    const Case cases[] = {
        {"no limit anywhere", {{"proc-cgroup", "0::/user.slice/app\n"}, {"root/user.slice/app/cpu.max", "max 100000\n"}}, 0},
        {"two whole CPUs", {{"proc-cgroup", "0::/app\n"}, {"root/app/cpu.max", "200000 100000\n"}}, 2},
        {"one and a half CPUs keep two threads busy", {{"proc-cgroup", "0::/app\n"}, {"root/app/cpu.max", "150000 100000\n"}}, 2},
        {"a tenth of a CPU is still one", {{"proc-cgroup", "0::/app\n"}, {"root/app/cpu.max", "10000 100000\n"}}, 1},
        {"a parent's quota binds its children",
         {{"proc-cgroup", "0::/a/b\n"}, {"root/a/b/cpu.max", "max 100000\n"}, {"root/a/cpu.max", "300000 100000\n"}},
         3},
        {"the tightest level wins",
         {{"proc-cgroup", "0::/a/b\n"}, {"root/a/b/cpu.max", "200000 100000\n"}, {"root/a/cpu.max", "400000 100000\n"}},
         2},
        {"a container sees its own cgroup as the root",
         {{"proc-cgroup", "0::/docker/4f2a\n"}, {"root/cpu.max", "300000 100000\n"}},
         3},
        {"the v2 line among v1 lines", {{"proc-cgroup", v1 + "0::/app\n"}, {"root/app/cpu.max", "100000 50000\n"}}, 2},
        {"only cgroup v1", {{"proc-cgroup", v1}, {"root/cpu.max", "100000 100000\n"}}, 0},
        {"no cgroup file", {{"root/cpu.max", "100000 100000\n"}}, 0},
        {"a damaged cpu.max counts as none", {{"proc-cgroup", "0::/app\n"}, {"root/app/cpu.max", "lots 0\n"}}, 0},
        {"a path that climbs out stays at the root",
         {{"proc-cgroup", "0::/../../etc\n"}, {"root/cpu.max", "100000 100000\n"}},
         1},
    };
    // Each case gets a fresh fixture, so files from one case never leak into the next.
    for (const Case& c : cases)
        EXPECT_EQ(CgroupFixture(c.files).limit(), c.cpus) << c.what;
}

} // namespace
