#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

namespace papyra::platform {

struct RegistryValue {
    enum class Type { String, Integer };
    Type type = Type::String;
    QString text;
    std::int32_t number = 0;
};

// The user's key tree as kept in one text file. Key paths and value names are
// compared without regard to letter case and keep the case they were created with.
//
// Changes are kept in a journal and written by save(): the file is read again
// under a lock, the journal replayed onto it and the result written to a
// temporary file that replaces the old one only when complete, so two objects
// (or two programs) that change different values do not undo each other.
class RegistryStore {
public:
    struct Key {
        QString path;
        std::map<QString, std::pair<QString, RegistryValue>> values; // folded name -> (name, value)
    };
    using Tree = std::map<QString, Key>; // folded path -> key

    explicit RegistryStore(QString filePath);

    const QString& filePath() const { return m_filePath; }
    // Reads the file again unless changes are pending.
    void refresh();

    bool keyExists(const QString& path) const;
    const RegistryValue* value(const QString& path, const QString& name) const;
    void createKey(const QString& path);
    bool deleteKey(const QString& path);
    void setValue(const QString& path, const QString& name, const RegistryValue& value);
    bool deleteValue(const QString& path, const QString& name);

    bool hasPendingChanges() const { return !m_journal.empty(); }
    // Writes the pending changes; on failure they stay pending and *error says why.
    bool save(QString* error);

    static QByteArray serialize(const Tree& tree);
    // nullopt for a damaged text.
    static std::optional<Tree> parse(const QByteArray& text);

    // Test seam: every later save fails once this many bytes are written, as on
    // a full disk (a negative count turns it off).
    static void setWriteLimitForTesting(qint64 bytes);

private:
    using Change = std::function<void(Tree&)>;
    void apply(Change change);
    Tree load() const;

    QString m_filePath;
    Tree m_tree;
    std::vector<Change> m_journal;
    bool m_loaded = false;
};

} // namespace papyra::platform
