/*
 * Exercises Registry, a store of values under backslash-separated key paths, together with the ini
 * file RegistryStore keeps under the XDG config home. Each test gets a fresh temporary config
 * home, a cleared store-path override and no write limit. Values are written through one Registry
 * object and read back through another opened with KEY_READ, often comparing the raw file bytes
 * before and after. The write limit caps what a save may write, which makes saves fail on demand.
 * The host-name file override feeds the read-only machine key.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <ostream>
#include <memory>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "CaseNames.h"
#include "platform/Exception.h"
#include "platform/Registry.h"
#include "platform/RegistryStore.h"
#include "TestFiles.h"

using namespace papyra::platform;
using papyra::testing::caseName;
using papyra::testing::readFile;

namespace {

// The ASSERT inside ends only this helper on failure, not the calling test; the file is written
// out when the object goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every test gets a config home of its own, as a user's ~/.config.
class RegistryTest : public testing::Test {
protected:
    // Both overrides are process-wide, so they are reset so that nothing set by another test
    // carries over.
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
        Registry::setStorePathOverride({});
        // -1 means no write limit.
        RegistryStore::setWriteLimitForTesting(-1);
    }
    // Reset again afterwards, because an assertion that ends the full-disk test early would leave
    // its limit in place.
    void TearDown() override { RegistryStore::setWriteLimitForTesting(-1); }

    // Where the store must end up for the XDG_CONFIG_HOME set in SetUp.
    QString storePath() const { return m_home.path() + QStringLiteral("/papyra/registry.ini"); }

    // Opens the key with creation allowed, runs the writes, then closes the key. The tests rely on
    // that close to save, for example when they compare the file bytes right after.
    static void writeValues(const QString& key, const std::function<void(Registry&)>& write)
    {
        Registry registry;
        ASSERT_TRUE(registry.openKey(key, true));
        write(registry);
        registry.closeKey();
    }

    QTemporaryDir m_home;
};

TEST_F(RegistryTest, StoreLivesUnderXdgConfigHome)
{
    EXPECT_EQ(Registry::defaultStorePath(), storePath());
    writeValues(QStringLiteral("Software\\Velmora"), [](Registry& r) { r.writeInteger(QStringLiteral("X"), 1); });
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(storePath()).constData(), &info), 0);
    // No permission bit for group or others may be set.
    EXPECT_EQ(info.st_mode & 077, 0u) << "the settings file is the user's alone";
}

TEST_F(RegistryTest, TextsOfEveryKindRoundTrip)
{
    // These texts look like the store's own syntax: the header and '; end' lines, section
    // brackets, '=' signs, percent escapes, line breaks and backslashes. They also include an
    // embedded NUL and a character outside the basic plane.
    const QStringList texts{
        QString(), QStringLiteral("plain"), QStringLiteral("  leading and trailing  "),
        QStringLiteral("line one\nline two\r\nthree\ttab"), QStringLiteral("a=b==c"), QStringLiteral("100% [x] ]["),
        QStringLiteral("%0A is no line break"), QString::fromUtf16(u"Gr\u00fc\u00dfe \u20ac \U0001F600 \u4e2d\u6587"),
        QStringLiteral("; papyra registry 1"), QStringLiteral("[Software]"), QStringLiteral("C:\\back\\slash"),
        QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("inside")};
    writeValues(QStringLiteral("Software\\Texts"), [&](Registry& r) {
        for (int i = 0; i < texts.size(); ++i)
            r.writeString(QStringLiteral("v%1").arg(i), texts[i]);
        // The value name itself carries '=', brackets, percent signs and a newline, and must come
        // back unchanged.
        r.writeString(QStringLiteral("name = with [odd] %chars%\n"), QStringLiteral("odd name"));
    });

    Registry reader(KEY_READ);
    ASSERT_TRUE(reader.openKey(QStringLiteral("Software\\Texts"), false));
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ(reader.readString(QStringLiteral("v%1").arg(i)), texts[i]) << i;
    EXPECT_EQ(reader.readString(QStringLiteral("name = with [odd] %chars%\n")), QStringLiteral("odd name"));
}

TEST_F(RegistryTest, IntegersAndBooleansRoundTrip)
{
    // Both ends of the 32-bit range, plus zero and negatives.
    const std::int32_t numbers[] = {0, 1, -1, -1200, INT_MAX, INT_MIN};
    writeValues(QStringLiteral("Software\\Numbers"), [&](Registry& r) {
        for (int i = 0; i < 6; ++i)
            r.writeInteger(QStringLiteral("n%1").arg(i), numbers[i]);
        r.writeBool(QStringLiteral("on"), true);
        r.writeBool(QStringLiteral("off"), false);
    });
    Registry reader(KEY_READ);
    ASSERT_TRUE(reader.openKey(QStringLiteral("Software\\Numbers"), false));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(reader.readInteger(QStringLiteral("n%1").arg(i)), numbers[i]);
    EXPECT_TRUE(reader.readBool(QStringLiteral("on")));
    EXPECT_FALSE(reader.readBool(QStringLiteral("off")));
}

TEST_F(RegistryTest, ReadsCheckTheValuesType)
{
    writeValues(QStringLiteral("Software\\Typed"), [](Registry& r) {
        r.writeString(QStringLiteral("Text"), QStringLiteral("12"));
        r.writeInteger(QStringLiteral("Number"), 12);
    });
    Registry reader(KEY_READ);
    ASSERT_TRUE(reader.openKey(QStringLiteral("Software\\Typed"), false));
    // A value of the other type throws instead of converting, and a missing integer throws too,
    // while a missing string reads as empty.
    EXPECT_THROW(reader.readString(QStringLiteral("Number")), Exception);
    EXPECT_THROW(reader.readInteger(QStringLiteral("Text")), Exception);
    EXPECT_THROW(reader.readInteger(QStringLiteral("Missing")), Exception);
    EXPECT_EQ(reader.readString(QStringLiteral("Missing")), QString());
    EXPECT_FALSE(reader.valueExists(QStringLiteral("Missing")));
    EXPECT_TRUE(reader.valueExists(QStringLiteral("number"))) << "names ignore letter case";
}

TEST_F(RegistryTest, KeysOpenRelativeOrFromTheRootAndIgnoreCase)
{
    writeValues(QStringLiteral("Software\\Velmora\\Papyra"), [](Registry& r) { r.writeInteger(QStringLiteral("A"), 7); });
    Registry registry(KEY_READ);
    EXPECT_FALSE(registry.openKey(QStringLiteral("Software\\Missing"), false));
    ASSERT_TRUE(registry.openKey(QStringLiteral("software\\VELMORA"), false));
    // A path without a leading backslash is relative to the open key, and one with a leading
    // backslash starts at the root.
    ASSERT_TRUE(registry.openKey(QStringLiteral("Papyra"), false)) << "relative to the open key";
    EXPECT_EQ(registry.readInteger(QStringLiteral("A")), 7);
    EXPECT_FALSE(registry.openKey(QStringLiteral("Papyra"), false)) << "no Papyra below Papyra";
    EXPECT_TRUE(registry.openKey(QStringLiteral("\\Software\\Velmora\\Papyra"), false)) << "from the root";
    // currentPath has no leading backslash, even when the key was opened from the root.
    EXPECT_EQ(registry.currentPath(), QStringLiteral("Software\\Velmora\\Papyra"));
}

TEST_F(RegistryTest, ReadAccessRefusesEveryChange)
{
    writeValues(QStringLiteral("Software\\Kept"), [](Registry& r) { r.writeInteger(QStringLiteral("A"), 1); });
    const QByteArray before = readFile(storePath());
    {
        Registry reader(KEY_READ);
        // Under KEY_READ, an open with creation allowed still opens an existing key but will not
        // create a new one.
        EXPECT_FALSE(reader.openKey(QStringLiteral("Software\\New"), true));
        ASSERT_TRUE(reader.openKey(QStringLiteral("Software\\Kept"), true));
        EXPECT_THROW(reader.writeInteger(QStringLiteral("A"), 2), Exception);
        EXPECT_THROW(reader.writeString(QStringLiteral("B"), QStringLiteral("x")), Exception);
        EXPECT_FALSE(reader.deleteValue(QStringLiteral("A")));
        // Deletes refused for lack of access report false instead of throwing the way writes do.
        EXPECT_FALSE(reader.deleteKey(QStringLiteral("\\Software\\Kept")));
        EXPECT_EQ(reader.readInteger(QStringLiteral("A")), 1);
    }
    // The unchanged file bytes show that nothing was saved.
    EXPECT_EQ(readFile(storePath()), before);
}

TEST_F(RegistryTest, WritesNeedAnOpenKey)
{
    Registry registry;
    // No key is open, so even full access cannot write.
    EXPECT_THROW(registry.writeInteger(QStringLiteral("A"), 1), Exception);
}

TEST_F(RegistryTest, DeleteKeyTakesItsSubkeys)
{
    writeValues(QStringLiteral("Software\\Gone\\Sub"), [](Registry& r) { r.writeInteger(QStringLiteral("A"), 1); });
    writeValues(QStringLiteral("Software\\Gone2"), [](Registry& r) { r.writeInteger(QStringLiteral("B"), 2); });
    {
        Registry registry;
        EXPECT_TRUE(registry.deleteKey(QStringLiteral("Software\\Gone")));
    }
    Registry reader(KEY_READ);
    EXPECT_FALSE(reader.keyExists(QStringLiteral("Software\\Gone\\Sub")));
    EXPECT_FALSE(reader.keyExists(QStringLiteral("Software\\Gone")));
    // Deleting by path must stop at a key boundary: Gone2 begins with Gone but is a different key.
    EXPECT_TRUE(reader.keyExists(QStringLiteral("Software\\Gone2"))) << "a key that only shares the prefix stays";
}

TEST_F(RegistryTest, TwoObjectsKeepEachOthersChanges)
{
    // Both objects write to the same key before either closes, and the file must end up holding
    // both values.
    Registry first;
    Registry second;
    ASSERT_TRUE(first.openKey(QStringLiteral("Software\\Shared"), true));
    ASSERT_TRUE(second.openKey(QStringLiteral("Software\\Shared"), true));
    first.writeInteger(QStringLiteral("First"), 1);
    second.writeInteger(QStringLiteral("Second"), 2);
    first.closeKey();
    second.closeKey();

    Registry reader(KEY_READ);
    ASSERT_TRUE(reader.openKey(QStringLiteral("Software\\Shared"), false));
    EXPECT_EQ(reader.readInteger(QStringLiteral("First")), 1);
    EXPECT_EQ(reader.readInteger(QStringLiteral("Second")), 2);
}

TEST_F(RegistryTest, FreeingTheObjectSaves)
{
    {
        // Neither closeKey nor flush is called; leaving the scope destroys the object and must
        // save.
        auto registry = std::make_unique<Registry>();
        ASSERT_TRUE(registry->openKey(QStringLiteral("Software\\Freed"), true));
        registry->writeString(QStringLiteral("A"), QStringLiteral("kept"));
    }
    Registry reader(KEY_READ);
    ASSERT_TRUE(reader.openKey(QStringLiteral("Software\\Freed"), false));
    EXPECT_EQ(reader.readString(QStringLiteral("A")), QStringLiteral("kept"));
}

TEST_F(RegistryTest, FullDiskLeavesTheOldFileWhole)
{
    writeValues(QStringLiteral("Software\\Disk"), [](Registry& r) { r.writeString(QStringLiteral("A"), QStringLiteral("old")); });
    const QByteArray before = readFile(storePath());
    ASSERT_FALSE(before.isEmpty());

    // A limit of nothing, of a few bytes and of one byte less than the old file must all make the
    // larger new file fail to save.
    for (qint64 limit : {qint64(0), qint64(10), before.size() - 1}) {
        RegistryStore::setWriteLimitForTesting(limit);
        Registry registry;
        ASSERT_TRUE(registry.openKey(QStringLiteral("Software\\Disk"), false));
        registry.writeString(QStringLiteral("A"), QString(500, QLatin1Char('n')));
        // flush reports the failed save with false instead of throwing.
        EXPECT_FALSE(registry.flush()) << limit;
        EXPECT_EQ(readFile(storePath()), before) << limit;
        // Hidden files are listed too, so that no leftover file escapes the check.
        EXPECT_EQ(QDir(m_home.path() + QStringLiteral("/papyra")).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("registry.ini")}) << "no temporary file left behind";

        // The change is not lost: it goes out once the disk has room again.
        RegistryStore::setWriteLimitForTesting(-1);
        // The pending change is kept in memory after the failure and saved by the next flush.
        EXPECT_TRUE(registry.flush());
        EXPECT_EQ(registry.readString(QStringLiteral("A")), QString(500, QLatin1Char('n')));
        // Writing the old text back and closing must reproduce the original bytes, so each round
        // starts from the same file.
        registry.writeString(QStringLiteral("A"), QStringLiteral("old"));
        registry.closeKey();
        EXPECT_EQ(readFile(storePath()), before);
    }
}

TEST_F(RegistryTest, ReadOnlyFolderLeavesTheOldFileWhole)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    writeValues(QStringLiteral("Software\\Perm"), [](Registry& r) { r.writeInteger(QStringLiteral("A"), 1); });
    const QByteArray before = readFile(storePath());
    const QByteArray folder = QFile::encodeName(m_home.path() + QStringLiteral("/papyra"));
    // The folder becomes read-and-enter only, so no file can be created or renamed inside it.
    ASSERT_EQ(chmod(folder.constData(), 0500), 0);
    {
        Registry registry;
        ASSERT_TRUE(registry.openKey(QStringLiteral("Software\\Perm"), false));
        registry.writeInteger(QStringLiteral("A"), 2);
        EXPECT_FALSE(registry.flush());
    }
    // Write permission is restored so the temporary folder can still be removed.
    chmod(folder.constData(), 0700);
    EXPECT_EQ(readFile(storePath()), before);
}

struct DamagedCase {
    const char* what;
    QByteArray bytes;
};

void PrintTo(const DamagedCase& c, std::ostream* os)
{
    *os << c.what;
}

class DamagedStore : public RegistryTest, public testing::WithParamInterface<DamagedCase> {};

// Counts logged messages containing "damaged"; each case resets it before reading.
int g_damagedWarnings = 0;

void countDamagedWarnings(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text.contains(QStringLiteral("damaged")))
        ++g_damagedWarnings;
}

TEST_P(DamagedStore, IsReadAsEmptyAndReportedOnce)
{
    QDir().mkpath(m_home.path() + QStringLiteral("/papyra"));
    writeFile(storePath(), GetParam().bytes);
    g_damagedWarnings = 0;
    // The counting handler is installed only around the two reads, and then the previous one is
    // put back.
    const QtMessageHandler previous = qInstallMessageHandler(countDamagedWarnings);
    // Two separate reader objects each read the store, yet exactly one warning is expected, not
    // one per reader.
    for (int round = 0; round < 2; ++round) {
        Registry reader(KEY_READ);
        EXPECT_FALSE(reader.openKey(QStringLiteral("Software\\A"), false));
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_damagedWarnings, 1);

    // The next save replaces it with a sound file.
    writeValues(QStringLiteral("Software\\A"), [](Registry& r) { r.writeInteger(QStringLiteral("X"), 3); });
    Registry reader(KEY_READ);
    ASSERT_TRUE(reader.openKey(QStringLiteral("Software\\A"), false));
    EXPECT_EQ(reader.readInteger(QStringLiteral("X")), 3);
}

// Each row breaks one rule a sound file keeps. A sound file has a header first and every value
// under a [key] line, and it ends with a '; end' line. Each value has a known type letter, and
// integers are decimals within 32 bits. Percent escapes must be valid.
INSTANTIATE_TEST_SUITE_P(Files, DamagedStore, testing::Values(
    DamagedCase{"empty file", QByteArray()},
    DamagedCase{"binary garbage", QByteArray("\x00\x01\x02garbage", 10)},
    DamagedCase{"cut short", "; papyra registry 1\n[Software\\A]\nX=i:3\n"},
    DamagedCase{"value outside a key", "; papyra registry 1\nX=i:3\n; end\n"},
    DamagedCase{"bad number", "; papyra registry 1\n[Software\\A]\nX=i:12ab\n; end\n"},
    DamagedCase{"number beyond 32 bits", "; papyra registry 1\n[Software\\A]\nX=i:4294967296\n; end\n"},
    DamagedCase{"bad escape", "; papyra registry 1\n[Software\\A]\nX=s:bad %G1\n; end\n"},
    DamagedCase{"unknown type", "; papyra registry 1\n[Software\\A]\nX=q:1\n; end\n"}),
    [](const auto& info) { return caseName(info.index, QString::fromLatin1(info.param.what)); });

// The machine key knows the computer name and nothing else, and cannot change.
class MachineKeyTest : public RegistryTest {
protected:
    // Points the machine key at a host-name file in the temporary home, which each test writes or
    // leaves missing.
    void SetUp() override
    {
        RegistryTest::SetUp();
        m_hostFile = m_home.path() + QStringLiteral("/hostname");
        Registry::setHostNameFileOverride(m_hostFile);
    }
    void TearDown() override
    {
        // Cleared so that the override does not carry into other tests.
        Registry::setHostNameFileOverride({});
        RegistryTest::TearDown();
    }
    QString m_hostFile;
};

const QString kComputerNameKey = QStringLiteral("\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName");

TEST_F(MachineKeyTest, ComputerNameIsTheConfiguredHostName)
{
    // The trailing newline is not part of the value read back.
    writeFile(m_hostFile, "scan-station-7\n");
    Registry registry(KEY_READ);
    // Switches this object from the user's store to the machine key.
    registry.setRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.openKey(kComputerNameKey, false));
    EXPECT_TRUE(registry.valueExists(QStringLiteral("ComputerName")));
    EXPECT_EQ(registry.readString(QStringLiteral("ComputerName")), QStringLiteral("scan-station-7"));
    EXPECT_THROW(registry.readInteger(QStringLiteral("ComputerName")), Exception);
    EXPECT_FALSE(registry.valueExists(QStringLiteral("Other")));
}

TEST_F(MachineKeyTest, WithoutHostNameFileTheValueIsMissing)
{
    Registry registry(KEY_READ);
    registry.setRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.openKey(kComputerNameKey, false));
    // The key still opens; only its value is missing.
    EXPECT_FALSE(registry.valueExists(QStringLiteral("ComputerName")));
}

TEST_F(MachineKeyTest, OtherKeysDoNotExistAndNothingIsWritable)
{
    writeFile(m_hostFile, "host\n");
    Registry registry(KEY_ALL_ACCESS);
    registry.setRootKey(HKEY_LOCAL_MACHINE);
    // Even with full access and creation allowed, no key other than the computer-name key can be
    // opened or made, including one below it.
    EXPECT_FALSE(registry.openKey(QStringLiteral("\\SOFTWARE\\Velmora"), true));
    EXPECT_FALSE(registry.openKey(kComputerNameKey + QStringLiteral("\\Deeper"), true));
    ASSERT_TRUE(registry.openKey(kComputerNameKey, false));
    EXPECT_THROW(registry.writeString(QStringLiteral("ComputerName"), QStringLiteral("x")), Exception);
    EXPECT_FALSE(registry.deleteKey(kComputerNameKey));
    // None of these attempts may create the user's store file.
    EXPECT_FALSE(QFile::exists(storePath())) << "the user's store is untouched";
}

} // namespace
