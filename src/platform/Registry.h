#pragma once

#include <cstdint>
#include <memory>

#include <QString>

namespace papyra::platform {

class RegistryStore;

// Access masks with the values the programs have always used.
constexpr std::uint32_t KEY_READ = 0x20019;
constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

enum class RootKey {
    HKEY_CURRENT_USER,
    HKEY_LOCAL_MACHINE,
};
using RootKey::HKEY_CURRENT_USER;
using RootKey::HKEY_LOCAL_MACHINE;

// A small typed settings store: string and 32-bit signed integer values under
// keys such as "Software\Velmora\Papyra\FormStore\TMainFm" (backslash-separated).
//
// HKEY_CURRENT_USER lives in one text file per user under $XDG_CONFIG_HOME
// (default ~/.config)/papyra/registry.ini. The file is read when a key is first
// opened and written atomically when a changed key is closed or the object is
// freed; a failed write leaves the old file whole. A damaged file is reported
// once and read as empty.
//
// HKEY_LOCAL_MACHINE is read-only and knows one key:
// "\SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName" with the value
// "ComputerName", the configured host name (/etc/hostname).
//
// One object belongs to one thread; separate objects may live on separate threads.
class Registry {
public:
    explicit Registry(std::uint32_t access = KEY_ALL_ACCESS);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    std::uint32_t access() const { return m_access; }
    RootKey rootKey() const { return m_rootKey; }
    // Closes the current key first.
    void setRootKey(RootKey root);

    // Opens key relative to the current key, or from the root when it starts with
    // "\". With canCreate a missing key is created (never under HKEY_LOCAL_MACHINE
    // or with read access). Never throws; false when the key cannot be opened.
    bool openKey(const QString& key, bool canCreate);
    // Writes the store when anything changed; never throws (a failed write is
    // reported as a warning, the old file stays and the changes stay pending).
    void closeKey();
    // Writes pending changes now; false when the store could not be written.
    [[nodiscard]] bool flush();
    // The open key's full path without leading "\"; empty at the root.
    QString currentPath() const { return m_currentPath; }
    bool hasCurrentKey() const { return m_keyOpen; }

    bool keyExists(const QString& key) const;
    bool valueExists(const QString& name) const;
    // Empty for a missing value or a value without data; throws Exception for
    // a value that is not a string.
    QString readString(const QString& name) const;
    // Throws Exception when the value is missing or not a 32-bit integer.
    std::int32_t readInteger(const QString& name) const;
    // Stored as an integer (0 or 1); throws like readInteger.
    bool readBool(const QString& name) const;
    // The writes throw Exception when no key is open, the object has read
    // access only or the root is HKEY_LOCAL_MACHINE. They reach the file when
    // the key is closed (see flush()).
    void writeString(const QString& name, const QString& value);
    void writeInteger(const QString& name, std::int32_t value);
    void writeBool(const QString& name, bool value);
    bool deleteValue(const QString& name);
    // Deletes key (relative like openKey) with its subkeys; false when it cannot.
    bool deleteKey(const QString& key);

    // Where the user's store lives: $XDG_CONFIG_HOME/papyra/registry.ini.
    static QString defaultStorePath();
    // Test seams: the store file and the host-name file (both "" = default).
    static void setStorePathOverride(const QString& path);
    static void setHostNameFileOverride(const QString& path);
    static QString hostNameFilePath();

private:
    QString resolve(const QString& key) const;
    void requireWritable(const QString& name) const;
    RegistryStore& store() const;

    std::uint32_t m_access;
    RootKey m_rootKey = HKEY_CURRENT_USER;
    QString m_currentPath;
    bool m_keyOpen = false;
    mutable std::unique_ptr<RegistryStore> m_store;
};

} // namespace papyra::platform
