#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/secret_store.h"

// The key-value preferences store: texts, booleans, lists of texts and numbers.
// One JSON file of small values, replaced atomically on every write, readable
// by the user only. Large texts (the keys isLargeKey() names: conversation and
// memory backups) are one file per key in a folder beside it, so that a write
// costs what it changes; a file that still holds them is migrated when read.
// Secret keys (PreferenceKey::authToken and authTokensOfOtherServers) live in
// the system's secret store when one answers and fall back to the file
// otherwise; readers see no difference.
class PreferencesStore : public QObject
{
    Q_OBJECT
public:
    // secrets may be null: then secret keys are kept in the file.
    explicit PreferencesStore(QString filePath, std::unique_ptr<SecretStore> secrets = {}, QObject *parent = nullptr);
    ~PreferencesStore() override;

    // The application's store: "preferences.json" in the data folder, with the
    // system's secret store.
    static PreferencesStore &instance();
    // Replaces the process-wide store (tests, or a second profile). Not owned.
    static void setInstance(PreferencesStore *store);
    // What instance() makes its store's secret store with in place of the
    // system's (a test's own, or none); only a call before the first counts.
    using SecretStoreFactory = std::function<std::unique_ptr<SecretStore>()>;
    static void setSecretStoreFactoryForTesting(SecretStoreFactory factory);

    // Reads the secret keys from the secret store. Await once before the first
    // read of a secret key; until then only the file's copy is seen. Emits
    // initialized() when done, whether or not the store answered.
    QCoro::Task<> initialize();
    bool isInitialized() const { return m_initialized; }

    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;

    // Each returns false when the file could not be written (the value is
    // still held for this run).
    bool setString(const QString &key, const QString &value);
    bool setBool(const QString &key, bool value);
    bool setStringList(const QString &key, const QStringList &value);
    bool setDouble(const QString &key, double value);
    bool remove(const QString &key);

    bool contains(const QString &key) const;
    QStringList keys() const;
    QString filePath() const { return m_filePath; }

    static bool isSecretKey(const QString &key);
    static bool isLargeKey(const QString &key);
    // The folder of the large values.
    QString largeValuesDir() const;

    // Lets a test make this store's writes fail as a full disk would.
    void setWriteHookForTesting(AtomicFile::FaultHook hook) { m_writeHook = std::move(hook); }

    // Completes once every secret write started so far has finished.
    QCoro::Task<> flushSecrets();

Q_SIGNALS:
    void changed(const QString &key);
    void initialized();

private:
    void load();
    bool save();
    QString largeValuePath(const QString &key) const;
    std::optional<QString> readLarge(const QString &key) const;
    bool writeLarge(const QString &key, const QString &value);
    bool writeFile(const QString &path, const QByteArray &data);
    bool setValue(const QString &key, const QJsonValue &value);
    QCoro::Task<> storeSecret(QString key, QString value);
    QCoro::Task<> removeSecret(QString key);
    // A removed secret whose removal the store has not confirmed: the digest
    // of the value kept in the file, so that the value never counts again.
    static QString tombstoneKey(const QString &key);
    bool isTombstoned(const QString &key, const QString &value) const;
    void clearTombstone(const QString &key);

    QString m_filePath;
    std::unique_ptr<SecretStore> m_secrets;
    QJsonObject m_values;          // the small values, secrets included
    QSet<QString> m_largeKeys;     // the keys with a file of their own
    QSet<QString> m_secretsInFile; // secret keys the file holds (fallback)
    bool m_initialized = false;
    bool m_secretsAnswer = false;
    int m_pendingSecretWrites = 0;
    AtomicFile::FaultHook m_writeHook;
};
