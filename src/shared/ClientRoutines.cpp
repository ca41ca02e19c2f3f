/*
 * Gathers small system helpers for both programs. The environment is copied into a NUL-separated
 * block of about kEnvironmentWindow characters. GetEnvironmentList splits that block into
 * "NAME=value" entries, and GetClientComputerName searches them before falling back to
 * GetLocalComputerName. Folder helpers strip one trailing "/". Registry objects come from
 * CreateRegistryRead or CreateRegistryFull, and the caller owns them.
 */
#include "shared/ClientRoutines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "platform/ProcessLauncher.h"
#include "platform/Registry.h"
#include "platform/TempFolder.h"

extern char** environ;

namespace papyra::shared {

namespace {

using platform::Registry;

// The part of the environment that is looked at, as with the Windows block.
constexpr qsizetype kEnvironmentWindow = 4096;
// gethostname is given one byte less than this size, so the zeroed last byte always ends the
// string.
constexpr std::size_t kComputerNameBuffer = 255;
const QString kComputerNameKey = QStringLiteral("\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName");

// The environment as one block of NUL-ended entries with an empty entry at the
// end, the way the routines have always walked it; only its first
// kEnvironmentWindow characters are built.
QString environmentBlock()
{
    QString block;
    // The size check runs before each append, so the last entry added may run past
    // kEnvironmentWindow; GetEnvironmentList then drops that cut entry because its NUL lies
    // outside the window.
    for (char** entry = environ; entry && *entry && block.size() < kEnvironmentWindow; ++entry)
        block += QString::fromLocal8Bit(*entry) + QChar(u'\0');
    block += QChar(u'\0');
    return block;
}

// Trims characters with codes 0 to 32 at both ends, not Unicode blanks.
QString trimControls(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

// The text after "=" of the first entry whose name matches, case ignored.
QString valueOf(const QStringList& list, const QString& name)
{
    for (const QString& entry : list) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(entry).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return entry.mid(eq + 1);
    }
    return {};
}

QString runningProgramPath()
{
    // While an application object exists, Qt's path is used; otherwise the /proc/self/exe link is
    // read.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    std::array<char, 4096> buffer{};
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no NUL and truncates silently, so a result that fills the whole buffer may be
    // cut and gives an empty path.
    if (length <= 0 || std::size_t(length) >= buffer.size())
        return {};
    return QFile::decodeName(QByteArray(buffer.data(), length));
}

} // namespace

void GetEnvironmentList(QStringList& list)
{
    list.clear();
    const QString block = environmentBlock();
    const qsizetype limit = std::min(block.size(), kEnvironmentWindow);
    qsizetype start = 0;
    // Example: the block "A=1\0B=2\0\0" appends "A=1" at i=3 and "B=2" at i=7, then returns at i=8
    // because the entry there would be empty.
    for (qsizetype i = 0; i < limit; ++i) {
        if (block[i].unicode() != 0)
            continue;
        if (i == start)
            return;
        list.append(block.mid(start, i - start));
        start = i + 1;
    }
}

QString GetClientComputerName()
{
    QStringList list;
    GetEnvironmentList(list);
    const QString computerName = valueOf(list, QStringLiteral("COMPUTERNAME"));
    const QString clientName = valueOf(list, QStringLiteral("CLIENTNAME"));
    // CLIENTNAME wins when it holds anything besides codes 0 to 32; the chosen text is returned
    // untrimmed.
    const QString result = trimControls(clientName).isEmpty() ? computerName : clientName;
    if (trimControls(result).isEmpty())
        return GetLocalComputerName();
    return result;
}

QString GetLocalComputerName()
{
    std::array<char, kComputerNameBuffer> buffer{};
    QString result;
    if (gethostname(buffer.data(), buffer.size() - 1) == 0)
        result = QString::fromLocal8Bit(buffer.data());

    const std::unique_ptr<Registry> registry(CreateRegistryRead());
    registry->setRootKey(platform::HKEY_LOCAL_MACHINE);
    // A readable ComputerName registry value replaces the host name; if both lookups fail, the
    // result is empty.
    if (registry->openKey(kComputerNameKey, false)) {
        if (registry->valueExists(QStringLiteral("ComputerName")))
            result = registry->readString(QStringLiteral("ComputerName"));
        registry->closeKey();
    }
    return result;
}

QString CreateGuidString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString GetTempDir()
{
    return StripTrailingBackslash(platform::TempFolder::path());
}

QString GetCacheDir()
{
    return platform::TempFolder::cachePath();
}

QString GetExeDir()
{
    const QString program = runningProgramPath();
    // Example: "/opt/papyra/bin/app" gives "/opt/papyra/bin"; with no "/" the index -1 is raised
    // to 0 and the result is empty.
    return StripTrailingBackslash(program.left(std::max<qsizetype>(program.lastIndexOf(QLatin1Char('/')), 0)));
}

QString StripTrailingBackslash(const QString& text)
{
    if (text.endsWith(QLatin1Char('/')))
        return text.left(text.size() - 1);
    return text;
}

QString InsertFileNameSuffix(const QString& filePath, const QString& suffix)
{
    // Colons are ordinary characters in Linux file names; only "/" separates.
    const qsizetype dot = filePath.lastIndexOf(QLatin1Char('.'));
    // A dot followed by a later "/" belongs to a folder name, so "a.d/file" with "_x" becomes
    // "a.d/file_x" while "a.d/file.pdf" becomes "a.d/file_x.pdf".
    if (dot < 0 || filePath.indexOf(QLatin1Char('/'), dot) >= 0)
        return filePath + suffix;
    return filePath.left(dot) + suffix + filePath.mid(dot);
}

bool RunProcess(const QString& programPath, const QString& parameters, int showCommand, pid_t* processId)
{
    Q_UNUSED(showCommand); // a window's first show state has no meaning for a Linux process
    const pid_t started = platform::ProcessLauncher::start(programPath, parameters);
    // The id is stored whatever start returned; only a positive id counts as success.
    if (processId)
        *processId = started;
    return started > 0;
}

platform::Registry* CreateRegistryRead()
{
    // The caller owns the new object; the routines here hold it in std::unique_ptr.
    return new Registry(platform::KEY_READ);
}

platform::Registry* CreateRegistryFull()
{
    return new Registry(platform::KEY_ALL_ACCESS);
}

} // namespace papyra::shared
