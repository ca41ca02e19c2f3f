/*
 * Tests TempFolder::resolve with explicit TMPDIR, base and runtime arguments. An absolute TMPDIR
 * other than the root wins, with any trailing slash trimmed. Otherwise base/papyra-<uid> is
 * created with mode 0700 and reused. If that place is a symlink, open to others, a plain file or
 * another user's folder, resolve chooses runtime/papyra instead. Without a sound runtime folder,
 * resolve creates a fresh private folder with a suffix and returns that same folder on every later
 * call.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/TempFolder.h"

using papyra::platform::TempFolder;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info {};
    // lstat reports a symlink as itself rather than its target. A missing path gives 0, which
    // fails S_ISDIR.
    return lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// A stand-in for /tmp and for $XDG_RUNTIME_DIR, both in a folder of the test.
class TempFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_base = m_root.path() + QStringLiteral("/tmp");
        m_runtime = m_root.path() + QStringLiteral("/run");
        ASSERT_TRUE(QDir().mkpath(m_base));
        // Made 0700 so the runtime folder counts as sound; one test loosens it to 0755 to make it
        // unsound.
        ASSERT_EQ(mkdir(QFile::encodeName(m_runtime).constData(), 0700), 0);
        m_usual = m_base + QStringLiteral("/papyra-%1").arg(getuid());
    }

    // Passes an empty TMPDIR, so only the base and runtime folders decide.
    QString resolve(const QString& runtime) const { return TempFolder::resolve(QString(), m_base, runtime); }

    QTemporaryDir m_root;
    QString m_base;
    QString m_runtime;
    QString m_usual;
};

TEST_F(TempFolderTest, TmpDirWinsWithoutTrailingSlash)
{
    EXPECT_EQ(TempFolder::resolve(QStringLiteral("/var/tmp/user/"), m_base, m_runtime), QStringLiteral("/var/tmp/user"));
    EXPECT_EQ(TempFolder::resolve(QStringLiteral("/var/tmp"), m_base, m_runtime), QStringLiteral("/var/tmp"));
    // A relative TMPDIR falls back to the usual folder.
    EXPECT_EQ(TempFolder::resolve(QStringLiteral("relative/tmp"), m_base, m_runtime), m_usual)
        << "a relative TMPDIR would move with the current folder";
    // A TMPDIR of only slashes trims to the root, which is also refused.
    EXPECT_EQ(TempFolder::resolve(QStringLiteral("//"), m_base, m_runtime), m_usual) << "the root is nobody's";
}

TEST_F(TempFolderTest, UsualFolderIsCreatedPrivateAndReused)
{
    EXPECT_EQ(resolve(m_runtime), m_usual);
    EXPECT_TRUE(S_ISDIR(modeOf(m_usual)));
    EXPECT_EQ(modeOf(m_usual) & 0777, 0700u);
    EXPECT_EQ(resolve(m_runtime), m_usual) << "both programs, and every call, agree";
}

TEST_F(TempFolderTest, PlantedSymlinkIsNeverUsed)
{
    const QString target = m_root.path() + QStringLiteral("/elsewhere");
    ASSERT_EQ(mkdir(QFile::encodeName(target).constData(), 0700), 0);
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(m_usual).constData()), 0);

    const QString chosen = resolve(m_runtime);
    EXPECT_EQ(chosen, m_runtime + QStringLiteral("/papyra"));
    EXPECT_EQ(modeOf(chosen) & 0777, 0700u);
    // Nothing is written through the link.
    EXPECT_TRUE(QDir(target).isEmpty());
}

TEST_F(TempFolderTest, FolderOpenToOthersIsNeverUsed)
{
    // Each mode grants some bit to the group or to others; for example, 0701 allows others only to
    // search. chmod follows mkdir because mkdir's mode is masked by the umask.
    for (mode_t mode : {0755, 0770, 0701, 0707}) {
        ASSERT_EQ(mkdir(QFile::encodeName(m_usual).constData(), 0700), 0);
        ASSERT_EQ(chmod(QFile::encodeName(m_usual).constData(), mode), 0);
        EXPECT_EQ(resolve(m_runtime), m_runtime + QStringLiteral("/papyra")) << std::oct << mode;
        EXPECT_EQ(modeOf(m_usual) & 0777, mode) << "the folder is left as it was";
        ASSERT_EQ(rmdir(QFile::encodeName(m_usual).constData()), 0);
    }
}

TEST_F(TempFolderTest, PlainFileInItsPlaceIsNeverUsed)
{
    QFile file(m_usual);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(resolve(m_runtime), m_runtime + QStringLiteral("/papyra"));
}

TEST_F(TempFolderTest, FolderOfAnotherUserIsNeverUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    ASSERT_EQ(mkdir(QFile::encodeName(m_usual).constData(), 0700), 0);
    // Hands the folder to a user id other than the test's.
    ASSERT_EQ(chown(QFile::encodeName(m_usual).constData(), 65534, 65534), 0);
    EXPECT_EQ(resolve(m_runtime), m_runtime + QStringLiteral("/papyra"));
}

TEST_F(TempFolderTest, WithoutASoundRuntimeFolderAFreshPrivateOneStays)
{
    ASSERT_EQ(symlink("/", QFile::encodeName(m_usual).constData()), 0);
    // The usual folder is a symlink and the runtime folder is readable by others, so neither place
    // qualifies.
    ASSERT_EQ(chmod(QFile::encodeName(m_runtime).constData(), 0755), 0);

    for (const QString& runtime : {QString(), m_runtime}) {
        const QString chosen = resolve(runtime);
        // The fresh folder is named after the usual one plus a hyphen and a suffix, and it must be
        // private to the test's user.
        EXPECT_TRUE(chosen.startsWith(m_usual + QLatin1Char('-'))) << qPrintable(chosen);
        EXPECT_TRUE(TempFolder::isPrivateFolder(chosen, getuid()));
        // A second call returns the same folder instead of making another.
        EXPECT_EQ(resolve(runtime), chosen) << "the same folder for the rest of the process";
    }
}

} // namespace
