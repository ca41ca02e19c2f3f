/*
 * Tests TempFolder with TMPDIR pointed at a fresh QTemporaryDir. Normally the per-user folder is
 * papyra-<uid> inside it. When that place or its base is unsafe, path gives nothing and problem
 * says why. claim marks files with the user.papyra.pid extended attribute, but only inside
 * TempFolder's own folders. removeLeftovers deletes entries whose names carry the id of a dead
 * process.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/TempFolder.h"

using papyra::platform::TempFolder;

namespace {

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

bool isMarked(const QString& path)
{
    char value[16];
    // lgetxattr does not follow symlinks; a positive length means the attribute is set.
    return lgetxattr(QFile::encodeName(path).constData(), "user.papyra.pid", value, sizeof value) > 0;
}

// $TMPDIR points into a folder of the test.
class TempFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_root.path()));
        // The folder TempFolder is expected to choose inside TMPDIR, named after the real user id.
        m_usual = m_root.path() + QStringLiteral("/papyra-%1").arg(getuid());
    }
    void TearDown() override { qunsetenv("TMPDIR"); }

    QTemporaryDir m_root;
    QString m_usual;
};

TEST_F(TempFolderTest, FolderOfTheUserInsideTmpDir)
{
    EXPECT_EQ(TempFolder::path(), m_usual);
    EXPECT_TRUE(TempFolder::problem().isEmpty());
    // A trailing slash on TMPDIR resolves to the same folder.
    EXPECT_EQ(TempFolder::resolve(m_root.path() + QLatin1Char('/')), m_usual);
    EXPECT_TRUE(TempFolder::isPrivateFolder(m_usual, getuid()));
}

TEST_F(TempFolderTest, RefusedFolderGivesNoPathAndSaysWhy)
{
    // A symlink to / in the folder's place: path gives nothing, and problem names the refused
    // place.
    ASSERT_EQ(symlink("/", QFile::encodeName(m_usual).constData()), 0);
    EXPECT_EQ(TempFolder::path(), QString());
    EXPECT_TRUE(TempFolder::problem().contains(m_usual)) << qPrintable(TempFolder::problem());
}

TEST_F(TempFolderTest, BaseOthersMayChangeGivesNoPathNoCacheAndSaysWhy)
{
    // A world-writable base is refused as a whole. There is no folder and no cache, problem starts
    // with the base path, and nothing is created there.
    ASSERT_EQ(chmod(QFile::encodeName(m_root.path()).constData(), 0777), 0);
    EXPECT_EQ(TempFolder::path(), QString());
    EXPECT_EQ(TempFolder::cachePath(), QString());
    EXPECT_TRUE(TempFolder::problem().startsWith(m_root.path() + QStringLiteral(" may be written by others")))
        << qPrintable(TempFolder::problem());
    EXPECT_FALSE(QFileInfo::exists(m_usual)) << "nothing of the user's goes there";
}

TEST_F(TempFolderTest, ClaimMarksOnlyFilesOfTheOwnFolders)
{
    const QString cache = TempFolder::path() + QStringLiteral("/PAPYRACache");
    ASSERT_TRUE(QDir().mkpath(cache));
    const QString ours = cache + QStringLiteral("/A1.tif");
    const QString foreign = m_root.path() + QStringLiteral("/document.pdf");
    touch(ours);
    touch(foreign);

    TempFolder::claim(ours);
    TempFolder::claim(foreign);

    EXPECT_TRUE(isMarked(ours));
    // The file sits in the TMPDIR root, outside the user's folder, so claim leaves it unmarked.
    EXPECT_FALSE(isMarked(foreign)) << "a name from a command line may point anywhere";
}

TEST_F(TempFolderTest, LeftoversGoFromTheFolderAndItsCache)
{
    // A child that exits at once and is reaped gives a process id that no running process holds,
    // unless the system reuses it.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    const QString cache = TempFolder::path() + QStringLiteral("/PAPYRACache");
    ASSERT_TRUE(QDir().mkpath(cache));
    // Entries tagged ".p<pid>." with the dead child's id go, both in the folder and in its cache.
    // The claimed B2.tif carries no such tag and stays.
    const QString deadWorker = TempFolder::path() + QStringLiteral("/ocr.p%1.Ab12Cd").arg(child);
    const QString deadTiff = cache + QStringLiteral("/.A1.tif.p%1.Ab12Cd").arg(child);
    const QString liveTiff = cache + QStringLiteral("/B2.tif");
    ASSERT_TRUE(QDir().mkpath(deadWorker));
    touch(deadTiff);
    touch(liveTiff);
    TempFolder::claim(liveTiff);

    TempFolder::removeLeftovers();

    EXPECT_FALSE(QFileInfo::exists(deadWorker));
    EXPECT_FALSE(QFileInfo::exists(deadTiff));
    EXPECT_TRUE(QFileInfo::exists(liveTiff));
}

} // namespace
