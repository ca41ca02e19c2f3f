/*
 * Serves HKEY_CURRENT_USER from a RegistryStore made on first use, and HKEY_LOCAL_MACHINE from a
 * fixed key path and the host-name file without touching the store. Key names are resolved against
 * the open key, normalized and compared case-insensitively. Writes change only the store in
 * memory; closeKey, run on opening another key, changing the root and destruction, saves them
 * through flush. The two file overrides are process-wide and read under one mutex, since objects
 * may live on different threads.
 */
#include "platform/Registry.h"

#include <mutex>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include "platform/Exception.h"
#include "platform/RegistryStore.h"

namespace papyra::platform {

namespace {

// The one key the machine root knows; its ancestors exist too.
const QString kComputerNameKey = QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName");
const QString kComputerNameValue = QStringLiteral("ComputerName");

std::mutex g_overrideMutex;
QString g_storePathOverride;
QString g_hostNameFileOverride;

QString normalizedPath(const QString& path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\'));
}

// The machine key holds the computer-name key and the keys on its way.
bool machineKeyExists(const QString& path)
{
    const QString folded = path.toCaseFolded();
    const QString target = kComputerNameKey.toCaseFolded();
    // Empty is the root. An ancestor matches only at a part boundary: SYSTEM\CurrentControlSet
    // exists, SYSTEM\Current does not.
    return folded.isEmpty() || folded == target || target.startsWith(folded + QLatin1Char('\\'));
}

bool isComputerNameKey(const QString& path)
{
    return path.compare(kComputerNameKey, Qt::CaseInsensitive) == 0;
}

QString configuredHostName()
{
    QFile file(Registry::hostNameFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Only the first line, trimmed; an unreadable or missing file gives an empty name.
    return QString::fromUtf8(file.readLine()).trimmed();
}

} // namespace

Registry::Registry(std::uint32_t access) : m_access(access) {}

Registry::~Registry()
{
    closeKey();
}

QString Registry::defaultStorePath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/papyra/registry.ini");
}

void Registry::setStorePathOverride(const QString& path)
{
    std::lock_guard guard(g_overrideMutex);
    g_storePathOverride = path;
}

void Registry::setHostNameFileOverride(const QString& path)
{
    std::lock_guard guard(g_overrideMutex);
    g_hostNameFileOverride = path;
}

QString Registry::hostNameFilePath()
{
    std::lock_guard guard(g_overrideMutex);
    return g_hostNameFileOverride.isEmpty() ? QStringLiteral("/etc/hostname") : g_hostNameFileOverride;
}

RegistryStore& Registry::store() const
{
    if (!m_store) {
        QString path;
        {
            std::lock_guard guard(g_overrideMutex);
            path = g_storePathOverride;
        }
        // The override is read once, when the store is made, and the file is read here, so an
        // object that only uses the machine root never reads it.
        m_store = std::make_unique<RegistryStore>(path.isEmpty() ? defaultStorePath() : path);
        m_store->refresh();
    }
    return *m_store;
}

void Registry::setRootKey(RootKey root)
{
    closeKey();
    m_rootKey = root;
}

QString Registry::resolve(const QString& key) const
{
    if (key.startsWith(QLatin1Char('\\')) || m_currentPath.isEmpty())
        return normalizedPath(key);
    // Example: open key Software\Velmora and key Papyra give Software\Velmora\Papyra.
    return normalizedPath(m_currentPath + QLatin1Char('\\') + key);
}

bool Registry::keyExists(const QString& key) const
{
    const QString path = resolve(key);
    if (m_rootKey == HKEY_LOCAL_MACHINE)
        return machineKeyExists(path);
    RegistryStore& s = store();
    // Re-read only when nothing is unsaved, so saves by other programs are seen without losing
    // this object's changes.
    if (!s.hasPendingChanges())
        s.refresh();
    return s.keyExists(path);
}

bool Registry::openKey(const QString& key, bool canCreate)
{
    try {
        const QString path = resolve(key);
        closeKey();
        // path is resolved before closeKey clears the open key; the leading backslash stops
        // keyExists from resolving it again.
        if (!keyExists(QLatin1Char('\\') + path)) {
            // A KEY_READ object, or any under the machine root, gets false even with canCreate.
            if (!canCreate || m_rootKey == HKEY_LOCAL_MACHINE || m_access != KEY_ALL_ACCESS)
                return false;
            store().createKey(path);
        }
        m_currentPath = path;
        m_keyOpen = true;
        return true;
    } catch (const std::exception& error) {
        qWarning("papyra: cannot open the settings key: %s", error.what());
        return false;
    }
}

void Registry::closeKey()
{
    // flush() has reported a failure; the changes stay pending for a later try.
    static_cast<void>(flush());
    m_currentPath.clear();
    m_keyOpen = false;
}

bool Registry::flush()
{
    if (!m_store || !m_store->hasPendingChanges())
        return true;
    QString error;
    if (m_store->save(&error))
        return true;
    // The changes stay pending, so the next flush retries the whole save.
    qWarning("papyra: %s: %s", qUtf8Printable(m_store->filePath()), qUtf8Printable(error));
    return false;
}

bool Registry::valueExists(const QString& name) const
{
    // Exists only for the computer-name key and its one value, and only while the host-name file
    // is there.
    if (m_rootKey == HKEY_LOCAL_MACHINE)
        return isComputerNameKey(m_currentPath) && name.compare(kComputerNameValue, Qt::CaseInsensitive) == 0
            && QFile::exists(hostNameFilePath());
    return store().value(m_currentPath, name) != nullptr;
}

QString Registry::readString(const QString& name) const
{
    if (m_rootKey == HKEY_LOCAL_MACHINE)
        return valueExists(name) ? configuredHostName() : QString();
    const RegistryValue* value = store().value(m_currentPath, name);
    if (!value)
        return {};
    if (value->type != RegistryValue::Type::String)
        throw Exception(QStringLiteral("Invalid data type for '%1'").arg(name));
    return value->text;
}

std::int32_t Registry::readInteger(const QString& name) const
{
    if (m_rootKey == HKEY_LOCAL_MACHINE) {
        // The machine's only value is a string, so reading it as an integer is a type error; any
        // other name is missing.
        if (valueExists(name))
            throw Exception(QStringLiteral("Invalid data type for '%1'").arg(name));
        throw Exception(QStringLiteral("Failed to get data for '%1'").arg(name));
    }
    const RegistryValue* value = store().value(m_currentPath, name);
    if (!value)
        throw Exception(QStringLiteral("Failed to get data for '%1'").arg(name));
    if (value->type != RegistryValue::Type::Integer)
        throw Exception(QStringLiteral("Invalid data type for '%1'").arg(name));
    return value->number;
}

bool Registry::readBool(const QString& name) const
{
    // Any nonzero integer reads as true, e.g. 2.
    return readInteger(name) != 0;
}

void Registry::requireWritable(const QString& name) const
{
    if (!m_keyOpen || m_access != KEY_ALL_ACCESS || m_rootKey == HKEY_LOCAL_MACHINE)
        throw Exception(QStringLiteral("Failed to set data for '%1'").arg(name));
}

void Registry::writeString(const QString& name, const QString& value)
{
    requireWritable(name);
    RegistryValue entry;
    entry.text = value;
    // Changes only the tree in memory; the file is written by flush.
    store().setValue(m_currentPath, name, entry);
}

void Registry::writeInteger(const QString& name, std::int32_t value)
{
    requireWritable(name);
    RegistryValue entry;
    entry.type = RegistryValue::Type::Integer;
    entry.number = value;
    store().setValue(m_currentPath, name, entry);
}

void Registry::writeBool(const QString& name, bool value)
{
    writeInteger(name, value ? 1 : 0);
}

bool Registry::deleteValue(const QString& name)
{
    if (m_access != KEY_ALL_ACCESS || m_rootKey == HKEY_LOCAL_MACHINE)
        return false;
    return store().deleteValue(m_currentPath, name);
}

bool Registry::deleteKey(const QString& key)
{
    if (m_access != KEY_ALL_ACCESS || m_rootKey == HKEY_LOCAL_MACHINE)
        return false;
    const QString path = resolve(key);
    // Resolved from the root like openKey; a missing key returns false and records no change.
    if (!keyExists(QLatin1Char('\\') + path))
        return false;
    return store().deleteKey(path);
}

} // namespace papyra::platform
