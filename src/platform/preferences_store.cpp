/*
 * Holds the small preferences in one JSON object in memory, which save() writes out whole, while
 * large texts normally stay on disk and are read again on each request. The constructor loads the
 * file at once; initialize() then reconciles the secret keys with the secret store, one after the
 * other. m_secretsInFile decides which secrets save() lets into the file, and a stored digest
 * marks a removed secret until its removal is confirmed. Secret writes outlive the call that began
 * them, so each looks at m_values again after its wait.
 */
#include "platform/preferences_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/preference_keys.h"

namespace {
PreferencesStore *g_instance = nullptr;
// The token, and the tokens kept for servers other than the configured one.
const QSet<QString> kSecretKeys = {PreferenceKey::authToken, PreferenceKey::authTokensOfOtherServers};
// load() moves texts under these prefixes out of the JSON file, so a prefix added here migrates
// its stored values at the next start.
const QStringList kLargePrefixes = {PreferenceKey::backupChatPrefix, PreferenceKey::backupMemoriesPrefix,
                                    PreferenceKey::chatMessagesPrefix, PreferenceKey::memoriesCachePrefix};
const QByteArray kFileNameSafe = QByteArrayLiteral("-_");

PreferencesStore::SecretStoreFactory &secretStoreFactory()
{
    static PreferencesStore::SecretStoreFactory factory;
    return factory;
}
} // namespace

// Ordinary values can be read as soon as this returns. Without a secret store there is nothing to
// wait for, and initialize() then returns at once and emits nothing.
PreferencesStore::PreferencesStore(QString filePath, std::unique_ptr<SecretStore> secrets, QObject *parent)
    : QObject(parent), m_filePath(std::move(filePath)), m_secrets(std::move(secrets))
{
    load();
    if (!m_secrets)
        m_initialized = true;
}

PreferencesStore::~PreferencesStore()
{
    if (g_instance == this)
        g_instance = nullptr;
}

PreferencesStore &PreferencesStore::instance()
{
    if (!g_instance) {
        // Kept apart from g_instance, so that after setInstance(nullptr), or the end of a
        // replacement store, the same store comes back and the file is not loaded a second time.
        static PreferencesStore *owned = nullptr;
        if (!owned) {
            const SecretStoreFactory &factory = secretStoreFactory();
            owned = new PreferencesStore(AppPaths::dataDir() + QStringLiteral("/preferences.json"),
                                         factory ? factory() : makeSystemSecretStore(), QCoreApplication::instance());
        }
        g_instance = owned;
    }
    return *g_instance;
}

void PreferencesStore::setInstance(PreferencesStore *store)
{
    g_instance = store;
}

void PreferencesStore::setSecretStoreFactoryForTesting(SecretStoreFactory factory)
{
    secretStoreFactory() = std::move(factory);
}

bool PreferencesStore::isSecretKey(const QString &key)
{
    return kSecretKeys.contains(key);
}

bool PreferencesStore::isLargeKey(const QString &key)
{
    for (const QString &prefix : kLargePrefixes) {
        if (key.startsWith(prefix))
            return true;
    }
    return false;
}

// "/data/preferences.json" gives "/data/preferences_values".
QString PreferencesStore::largeValuesDir() const
{
    const QFileInfo info(m_filePath);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("_values");
}

// "backup_chat_a/b" becomes "backup_chat_a%2Fb.txt"; load() reverses this to learn the key from
// the file name.
QString PreferencesStore::largeValuePath(const QString &key) const
{
    // Percent-encoded, so that no key can name a path outside the folder.
    return largeValuesDir() + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(key, kFileNameSafe))
           + QStringLiteral(".txt");
}

// Only the names of the large files are read here, not their contents. A missing or unreadable
// JSON file, or one that is not an object, leaves m_values empty but the large keys known.
void PreferencesStore::load()
{
    QDir dir(largeValuesDir());
    for (const QString &name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
        const QString key = QUrl::fromPercentEncoding(name.chopped(4).toLatin1());
        if (isLargeKey(key))
            m_largeKeys.insert(key);
    }
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return;
    m_values = doc.object();
    // Without this mark the next save() would drop a secret from the file before initialize() has
    // moved it into the secret store.
    for (const QString &key : kSecretKeys) {
        if (m_values.contains(key))
            m_secretsInFile.insert(key);
    }
    // A file from before the large values had their own files: each moves
    // out first, and the file is written without them only once all are out.
    QStringList moved;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        if (isLargeKey(it.key()) && it.value().isString() && writeLarge(it.key(), it.value().toString()))
            moved << it.key();
    }
    // Removal waits until the loop is over because it would invalidate the iterator. A text whose
    // write failed stays in m_values and is tried again at the next load.
    if (!moved.isEmpty()) {
        for (const QString &key : moved)
            m_values.remove(key);
        save();
    }
}

std::optional<QString> PreferencesStore::readLarge(const QString &key) const
{
    if (!m_largeKeys.contains(key))
        return std::nullopt;
    QFile file(largeValuePath(key));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

// The key joins m_largeKeys only after its file is written, so a failed first write leaves it
// unknown.
bool PreferencesStore::writeLarge(const QString &key, const QString &value)
{
    if (!AppPaths::makePrivateDir(largeValuesDir()) || !writeFile(largeValuePath(key), value.toUtf8()))
        return false;
    m_largeKeys.insert(key);
    return true;
}

// Strips secrets from a copy only: a token held by the secret store is missing from the file but
// still answers getString().
bool PreferencesStore::save()
{
    QJsonObject onDisk = m_values;
    for (const QString &key : kSecretKeys) {
        if (!m_secretsInFile.contains(key))
            onDisk.remove(key);
    }
    const QByteArray data = QJsonDocument(onDisk).toJson(QJsonDocument::Indented);
    AppPaths::makePrivateDir(QFileInfo(m_filePath).absolutePath());
    return writeFile(m_filePath, data);
}

bool PreferencesStore::writeFile(const QString &path, const QByteArray &data)
{
    AtomicFile file(path);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.setFaultHook(m_writeHook);
    return file.open() && file.write(data) && file.commit();
}

namespace {
// Lets a revoked value be recognised later without keeping it readable in the file.
QString digestOf(const QString &value)
{
    return QString::fromLatin1(QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256).toHex());
}
} // namespace

// "auth_token" gives "removed_secret_auth_token". It is an ordinary entry of m_values, so save()
// writes it and keys() lists it.
QString PreferencesStore::tombstoneKey(const QString &key)
{
    return PreferenceKey::removedSecretPrefix + key;
}

// Only the very value that was removed matches; a different secret found in the store is accepted.
bool PreferencesStore::isTombstoned(const QString &key, const QString &value) const
{
    const QJsonValue stone = m_values.value(tombstoneKey(key));
    return stone.isString() && stone.toString() == digestOf(value);
}

void PreferencesStore::clearTombstone(const QString &key)
{
    if (m_values.contains(tombstoneKey(key))) {
        m_values.remove(tombstoneKey(key));
        save();
    }
}

QCoro::Task<> PreferencesStore::initialize()
{
    if (m_initialized || !m_secrets)
        co_return;
    QPointer<PreferencesStore> self(this);
    for (const QString &key : kSecretKeys) {
        const SecretStore::ReadResult result = co_await m_secrets->read(key);
        if (!self)
            co_return;
        // The file's copy, if there is one, stays in force for this key.
        if (!result.answered)
            continue;
        // One answer is enough for setValue() to stop writing new secrets to the file first.
        m_secretsAnswer = true;
        if (result.value && isTombstoned(key, *result.value)) {
            // Logged out, but the store never confirmed the removal: the value
            // stays revoked, and the removal is tried again.
            co_await removeSecret(key);
            if (!self)
                co_return;
        } else if (result.value) {
            // The store's value wins over the file's copy, which is then dropped from the file.
            m_values.insert(key, *result.value);
            if (m_secretsInFile.remove(key))
                save();
        } else if (!m_secretsInFile.contains(key)) {
            // Neither place holds the secret, so its removal has gone through and the digest is no
            // longer needed.
            clearTombstone(key);
        } else {
            // A token that had to fall back to the file moves into the store now that it answers.
            co_await storeSecret(key, m_values.value(key).toString());
            if (!self)
                co_return;
        }
    }
    m_initialized = true;
    Q_EMIT initialized();
}

// Key and value are taken by value because the coroutine runs on after the caller's own strings
// may be gone.
QCoro::Task<> PreferencesStore::storeSecret(QString key, QString value)
{
    ++m_pendingSecretWrites;
    // Not inside ?: : g++ 12 destroys temporaries of a conditional co_await twice.
    bool ok = false;
    if (m_secrets)
        ok = co_await m_secrets->write(key, value);
    // Counted down before the early return below, or flushSecrets() would wait forever.
    --m_pendingSecretWrites;
    // A later write or removal of the same key has taken over.
    if (m_values.value(key).toString() != value)
        co_return;
    if (ok) {
        // The store now holds this value in place of any revoked one.
        clearTombstone(key);
        // The file's copy goes only after the store has confirmed the write, so the secret is
        // always kept somewhere.
        if (m_secretsInFile.remove(key))
            save();
    } else if (!m_secretsInFile.contains(key)) {
        // The store refused and the file lacks the key: the mark lets save() write the value,
        // which would otherwise be lost at exit.
        m_secretsInFile.insert(key);
        save();
    }
}

// When the store refuses or does not answer, the tombstone stays and initialize() tries the
// removal again in the next run.
QCoro::Task<> PreferencesStore::removeSecret(QString key)
{
    QPointer<PreferencesStore> self(this);
    ++m_pendingSecretWrites;
    bool ok = false;
    if (m_secrets)
        ok = co_await m_secrets->remove(key);
    if (!self)
        co_return;
    --m_pendingSecretWrites;
    // The tombstone stays until the store has answered that the value is gone,
    // unless a new value was set meanwhile.
    if (ok && !m_values.contains(key))
        clearTombstone(key);
}

// Polls the counter, so writes begun during the wait are waited for too. It needs a running event
// loop.
QCoro::Task<> PreferencesStore::flushSecrets()
{
    while (m_pendingSecretWrites > 0)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
    if (m_largeKeys.contains(key))
        return readLarge(key);
    const QJsonValue v = m_values.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

// An item that is not a text becomes an empty string, so the list keeps its length.
std::optional<QStringList> PreferencesStore::getStringList(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &item : v.toArray())
        out.append(item.toString());
    return out;
}

std::optional<double> PreferencesStore::getDouble(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

bool PreferencesStore::setValue(const QString &key, const QJsonValue &value)
{
    // A large key given a boolean, number or list moves into the JSON object. Its old file must
    // go, as getString() looks there first.
    if (m_largeKeys.remove(key))
        QFile::remove(largeValuePath(key));
    m_values.insert(key, value);
    bool ok = true;
    if (isSecretKey(key)) {
        // The file is not touched on this path, and the call returns true before the store has
        // taken the value.
        if (m_secrets && m_secretsAnswer) {
            // Falls back to the file only if the secret store refuses it.
            storeSecret(key, value.toString());
        } else {
            // The store has not answered yet, or there is none: the file gets the value first, so
            // that it survives an early exit. storeSecret() takes it out again once the store
            // accepts it.
            m_secretsInFile.insert(key);
            ok = save();
            if (m_secrets && !m_secretsAnswer)
                storeSecret(key, value.toString());
        }
    } else {
        ok = save();
    }
    Q_EMIT changed(key);
    return ok;
}

bool PreferencesStore::setString(const QString &key, const QString &value)
{
    if (!isLargeKey(key))
        return setValue(key, value);
    const bool ok = writeLarge(key, value);
    // The key was held in the file as something else before.
    if (ok && m_values.contains(key)) {
        // A text left here would be written over the newer one by load() at the next start.
        m_values.remove(key);
        save();
    }
    Q_EMIT changed(key);
    return ok;
}

bool PreferencesStore::setBool(const QString &key, bool value)
{
    return setValue(key, value);
}

bool PreferencesStore::setStringList(const QString &key, const QStringList &value)
{
    return setValue(key, QJsonArray::fromStringList(value));
}

bool PreferencesStore::setDouble(const QString &key, double value)
{
    return setValue(key, value);
}

bool PreferencesStore::remove(const QString &key)
{
    if (m_largeKeys.contains(key)) {
        // A file that is already gone counts as removed.
        const bool removed = QFile::remove(largeValuePath(key)) || !QFile::exists(largeValuePath(key));
        if (removed)
            m_largeKeys.remove(key);
        if (!m_values.contains(key)) {
            Q_EMIT changed(key);
            return removed;
        }
    }
    if (!m_values.contains(key))
        return true;
    const bool secret = isSecretKey(key) && m_secrets;
    if (isSecretKey(key))
        m_secretsInFile.remove(key);
    // The digest must be taken while the value is still in m_values. It goes out in the same
    // save() as the removal, so an exit before the store answers still leaves the value revoked.
    if (secret)
        m_values.insert(tombstoneKey(key), digestOf(m_values.value(key).toString()));
    m_values.remove(key);
    const bool ok = save();
    if (secret)
        removeSecret(key);
    Q_EMIT changed(key);
    return ok;
}

bool PreferencesStore::contains(const QString &key) const
{
    return m_largeKeys.contains(key) || m_values.contains(key);
}

// A key held both ways is listed once.
QStringList PreferencesStore::keys() const
{
    QStringList out = m_values.keys();
    for (const QString &key : m_largeKeys) {
        if (!m_values.contains(key))
            out << key;
    }
    out.sort();
    return out;
}
