/*
 * Keeps one settings file as a tree of keys, each found by its case-folded path and holding values
 * found by case-folded name. Each change is run on the tree at once and also kept in a journal;
 * refresh will not reload while the journal holds anything, so unsaved changes stay visible. save
 * takes a process-wide mutex and a lock file, reads the file afresh, replays the journal onto it
 * and writes the result atomically, so changes saved meanwhile by other writers are kept rather
 * than overwritten.
 */
#include "platform/RegistryStore.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringList>
#include <QtGlobal>

#include "platform/AtomicSaveFile.h"
#include "platform/WarnOnce.h"

namespace papyra::platform {

namespace {

// The first and last line of every store file; a file without both was cut
// short or written by something else.
constexpr char kHeader[] = "; papyra registry 1";
constexpr char kTrailer[] = "; end";
constexpr int kLockTimeoutMs = 5000;

// Test limit on bytes written per save; -1 means none.
std::atomic<qint64> g_writeLimit{-1};

std::mutex& saveMutex()
{
    // Serializes saves by all stores in this process; the lock file covers other processes.
    static std::mutex mutex;
    return mutex;
}

bool needsEscape(QChar c)
{
    const char16_t u = c.unicode();
    // Control characters, DEL and the four characters that mark names, data and escapes; all are
    // below 0x80, so two hex digits always suffice, e.g. = becomes %3D and a line break %0A.
    return u < 0x20 || u == 0x7F || u == '%' || u == '=' || u == '[' || u == ']';
}

// Percent-escapes the few characters that carry meaning in the file (line
// breaks, "=", brackets, "%"); everything else is written as UTF-8 as it is.
QString escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (needsEscape(c))
            out += QLatin1Char('%') + QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

std::optional<QString> unescape(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('%')) {
            out += text[i];
            continue;
        }
        // A % needs two hex digits after it; a text ending in %4 or holding %G1 is invalid.
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
            return std::nullopt;
        const uint code = text.mid(i + 1, 2).toUInt(nullptr, 16);
        out += QChar(char16_t(code));
        i += 2;
    }
    return out;
}

QString fold(const QString& text)
{
    return text.toCaseFolded();
}

bool isUnder(const QString& foldedPath, const QString& foldedParent)
{
    // An empty parent is the root and holds everything; a\bc is not under a\b, since the match
    // needs the backslash.
    return foldedParent.isEmpty() || foldedPath == foldedParent
        || foldedPath.startsWith(foldedParent + QLatin1Char('\\'));
}

void createKeyIn(RegistryStore::Tree& tree, const QString& path)
{
    // Every key on the way exists too, as in a tree.
    QString sofar;
    for (const QString& part : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        sofar = sofar.isEmpty() ? part : sofar + QLatin1Char('\\') + part;
        // A key already present keeps the spelling it had; new keys take this path's spelling.
        auto [it, inserted] = tree.try_emplace(fold(sofar));
        if (inserted)
            it->second.path = sofar;
    }
}

bool parseValueLine(QStringView line, RegistryStore::Key& key)
{
    // Names are written escaped and hold no literal =, so the first one ends the name.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    const auto name = unescape(line.left(eq));
    const QStringView data = line.mid(eq + 1);
    // Data is a type letter and a colon: s: for a string, i: for an integer; anything else rejects
    // the file.
    if (!name || data.size() < 2 || data[1] != QLatin1Char(':'))
        return false;
    RegistryValue value;
    if (data[0] == QLatin1Char('s')) {
        const auto text = unescape(data.mid(2));
        if (!text)
            return false;
        value.text = *text;
    } else if (data[0] == QLatin1Char('i')) {
        bool ok = false;
        // Rejects values outside the 32-bit range as well as non-numbers.
        value.number = data.mid(2).toInt(&ok);
        if (!ok)
            return false;
        value.type = RegistryValue::Type::Integer;
    } else {
        return false;
    }
    // A name repeated in one key: the later line wins.
    key.values[fold(*name)] = {*name, value};
    return true;
}

} // namespace

RegistryStore::RegistryStore(QString filePath) : m_filePath(std::move(filePath)) {}

void RegistryStore::setWriteLimitForTesting(qint64 bytes)
{
    g_writeLimit = bytes;
}

QByteArray RegistryStore::serialize(const Tree& tree)
{
    QString text = QLatin1String(kHeader) + QLatin1Char('\n');
    for (const auto& [folded, key] : tree) {
        text += QLatin1Char('[') + escape(key.path) + QLatin1String("]\n");
        for (const auto& [foldedName, entry] : key.values) {
            const auto& [name, value] = entry;
            text += escape(name) + QLatin1Char('=');
            if (value.type == RegistryValue::Type::Integer)
                text += QLatin1String("i:") + QString::number(value.number);
            else
                text += QLatin1String("s:") + escape(value.text);
            text += QLatin1Char('\n');
        }
    }
    text += QLatin1String(kTrailer) + QLatin1Char('\n');
    return text.toUtf8();
}

std::optional<RegistryStore::Tree> RegistryStore::parse(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final line break leaves an empty last item.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // A file cut short lacks the trailer and is rejected whole, as is one with fewer than two
    // lines.
    if (lines.size() < 2 || lines.first() != QLatin1String(kHeader) || lines.last() != QLatin1String(kTrailer))
        return std::nullopt;

    Tree tree;
    Key* current = nullptr;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        QStringView line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return std::nullopt;
            const auto path = unescape(line.mid(1, line.size() - 2));
            if (!path)
                return std::nullopt;
            createKeyIn(tree, *path);
            // Value lines that follow belong to this key, and its ancestors exist as well.
            current = &tree[fold(*path)];
        } else if (!current || !parseValueLine(line, *current)) {
            return std::nullopt;
        }
    }
    return tree;
}

RegistryStore::Tree RegistryStore::load() const
{
    QFile file(m_filePath);
    // A missing file is an empty store without a warning; an unreadable one warns each time, a
    // damaged one once.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("papyra: cannot read the settings file %s: %s", qUtf8Printable(m_filePath),
                 qUtf8Printable(file.errorString()));
        return {};
    }
    auto tree = parse(file.readAll());
    if (!tree) {
        warnOnce(QStringLiteral("the settings file %1 is damaged and is read as empty").arg(m_filePath));
        return {};
    }
    return std::move(*tree);
}

void RegistryStore::refresh()
{
    // Reloading now would drop changes that are applied but not yet saved.
    if (!m_journal.empty())
        return;
    m_tree = load();
    m_loaded = true;
}

bool RegistryStore::keyExists(const QString& path) const
{
    return path.isEmpty() || m_tree.count(fold(path)) > 0;
}

const RegistryValue* RegistryStore::value(const QString& path, const QString& name) const
{
    const auto key = m_tree.find(fold(path));
    if (key == m_tree.end())
        return nullptr;
    const auto entry = key->second.values.find(fold(name));
    return entry == key->second.values.end() ? nullptr : &entry->second.second;
}

void RegistryStore::apply(Change change)
{
    // The first change reads the file first, so it lands on the saved values.
    if (!m_loaded)
        refresh();
    change(m_tree);
    m_journal.push_back(std::move(change));
}

void RegistryStore::createKey(const QString& path)
{
    apply([path](Tree& tree) { createKeyIn(tree, path); });
}

bool RegistryStore::deleteKey(const QString& path)
{
    // The root cannot be deleted; existence is checked on the current tree.
    if (path.isEmpty() || !keyExists(path))
        return false;
    apply([folded = fold(path)](Tree& tree) {
        // The key and every key under it.
        std::erase_if(tree, [&](const auto& item) { return isUnder(item.first, folded); });
    });
    return true;
}

void RegistryStore::setValue(const QString& path, const QString& name, const RegistryValue& value)
{
    apply([path, name, value](Tree& tree) {
        createKeyIn(tree, path);
        tree[fold(path)].values[fold(name)] = {name, value};
    });
}

bool RegistryStore::deleteValue(const QString& path, const QString& name)
{
    // A missing value returns false and records no change.
    if (!value(path, name))
        return false;
    apply([path, name](Tree& tree) {
        const auto key = tree.find(fold(path));
        if (key != tree.end())
            key->second.values.erase(fold(name));
    });
    return true;
}

namespace {

bool writeAll(AtomicSaveFile& file, const QByteArray& bytes, QString* error)
{
    const qint64 limit = g_writeLimit;
    // Example: limit 10 and 50 bytes write 10 bytes and report a full device.
    const qint64 allowed = limit < 0 ? bytes.size() : std::min<qint64>(limit, bytes.size());
    if (!file.write(bytes.constData(), allowed)) {
        *error = file.errorString();
        return false;
    }
    if (allowed < bytes.size()) {
        *error = QStringLiteral("No space left on device");
        return false;
    }
    return true;
}

} // namespace

bool RegistryStore::save(QString* error)
{
    // Nothing changed: the file is not touched.
    if (m_journal.empty())
        return true;
    std::lock_guard guard(saveMutex());

    const QFileInfo info(m_filePath);
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    // Another program of ours may be saving at the same moment; wait for it,
    // but a stale lock must not stop the settings from being saved.
    QLockFile lock(m_filePath + QStringLiteral(".lock"));
    // The result is ignored: after waiting up to kLockTimeoutMs the save goes ahead without the
    // lock.
    lock.tryLock(kLockTimeoutMs);

    // The file as it is now, so values another writer saved meanwhile survive: it set A, this
    // store set B, the file ends with both.
    Tree fresh = load();
    for (const Change& change : m_journal)
        change(fresh);

    AtomicSaveFile file(m_filePath, AtomicSaveFile::Access::OwnerOnly);
    if (!file.open()) {
        *error = file.errorString();
        return false;
    }
    if (!writeAll(file, serialize(fresh), error))
        return false;
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    // Only after commit does the merged tree replace this one and the journal empty; any earlier
    // failure keeps both, so a later save retries.
    m_tree = std::move(fresh);
    m_journal.clear();
    return true;
}

} // namespace papyra::platform
