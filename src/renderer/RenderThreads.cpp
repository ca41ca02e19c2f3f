#include "renderer/RenderThreads.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/AffinityCores.h"
#include "renderer/PageMemory.h"

namespace papyra::renderer {

namespace {

// A4 (595.28 x 841.89 points) at 300 dpi in 24-bit colour.
constexpr std::uint64_t kColourA4Bytes = std::uint64_t(2481) * 3508 * 3;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// "max 100000" is no limit; "150000 100000" is one and a half CPUs, which
// keep two threads busy.
int quotaCpus(const QString& cpuMaxFile)
{
    const QList<QByteArray> fields = readFile(cpuMaxFile).simplified().split(' ');
    if (fields.size() != 2 || fields[0] == "max")
        return 0;
    bool quotaOk = false, periodOk = false;
    const qulonglong quota = fields[0].toULongLong(&quotaOk);
    const qulonglong period = fields[1].toULongLong(&periodOk);
    if (!quotaOk || !periodOk || quota == 0 || period == 0)
        return 0;
    return int(std::min<qulonglong>((quota + period - 1) / period, 1 << 20));
}

// The process's cgroup v2 path ("0::/user.slice/..."), empty without one.
QString unifiedCgroupPath(const QString& procCgroupFile)
{
    for (const QByteArray& line : readFile(procCgroupFile).split('\n'))
        if (line.startsWith("0::/"))
            return QString::fromUtf8(line.mid(3));
    return {};
}

} // namespace

const std::uint64_t RenderThreads::kBytesPerPage = 3 * kColourA4Bytes;

int RenderThreads::count(int cores, std::uint64_t budgetBytes, std::uint64_t bytesPerPage)
{
    const std::uint64_t threads = std::max(1, cores);
    if (bytesPerPage == 0)
        return int(threads);
    return int(std::clamp<std::uint64_t>(budgetBytes / bytesPerPage, 1, threads));
}

int RenderThreads::forThisProcess()
{
    return count(usableCores(), PageMemory::heapBudget(), kBytesPerPage);
}

int RenderThreads::usableCores()
{
    const int cores = papyra::common::affinityCores();
    const int quota = cgroupCpuLimit(QStringLiteral("/proc/self/cgroup"), QStringLiteral("/sys/fs/cgroup"));
    return quota > 0 ? std::min(cores, quota) : cores;
}

int RenderThreads::cgroupCpuLimit(const QString& procCgroupFile, const QString& cgroupRoot)
{
    const QString path = unifiedCgroupPath(procCgroupFile);
    if (path.isEmpty())
        return 0;
    const QString root = QDir::cleanPath(cgroupRoot);
    QString folder = QDir::cleanPath(root + path);
    if (folder != root && !folder.startsWith(root + QLatin1Char('/')))
        folder = root;
    // A parent's quota binds every cgroup below it. A folder that is not
    // there (a container that sees its own cgroup as the root) is skipped.
    int limit = 0;
    for (;;) {
        const int cpus = quotaCpus(folder + QStringLiteral("/cpu.max"));
        if (cpus > 0 && (limit == 0 || cpus < limit))
            limit = cpus;
        if (folder.size() <= root.size())
            return limit;
        folder = QFileInfo(folder).path();
    }
}

} // namespace papyra::renderer
