#include "platform/preferences_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include "platform/app_paths.h"

namespace {
PreferencesStore *g_instance = nullptr;
const QSet<QString> kSecretKeys = {QStringLiteral("auth_token")};
} // namespace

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
        const bool testing = qEnvironmentVariableIsSet("PARVELA_TESTING");
        static PreferencesStore *owned = nullptr;
        if (!owned)
            owned = new PreferencesStore(AppPaths::dataDir() + QStringLiteral("/preferences.json"),
                                         testing ? nullptr : makeSystemSecretStore(), QCoreApplication::instance());
        g_instance = owned;
    }
    return *g_instance;
}

void PreferencesStore::setInstance(PreferencesStore *store)
{
    g_instance = store;
}

bool PreferencesStore::isSecretKey(const QString &key)
{
    return kSecretKeys.contains(key);
}

void PreferencesStore::load()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return;
    m_values = doc.object();
    for (const QString &key : kSecretKeys) {
        if (m_values.contains(key))
            m_secretsInFile.insert(key);
    }
}

bool PreferencesStore::save()
{
    QJsonObject onDisk = m_values;
    for (const QString &key : kSecretKeys) {
        if (!m_secretsInFile.contains(key))
            onDisk.remove(key);
    }
    const QByteArray data = QJsonDocument(onDisk).toJson(QJsonDocument::Indented);

    AppPaths::makePrivateDir(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (m_writeHook) {
        if (!m_writeHook(file, data)) {
            file.cancelWriting();
            return false;
        }
    } else if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    QFile::setPermissions(m_filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

QCoro::Task<> PreferencesStore::initialize()
{
    if (m_initialized || !m_secrets)
        co_return;
    for (const QString &key : kSecretKeys) {
        const SecretStore::ReadResult result = co_await m_secrets->read(key);
        if (!result.answered)
            continue;
        m_secretsAnswer = true;
        if (result.value) {
            m_values.insert(key, *result.value);
            if (m_secretsInFile.remove(key))
                save();
        } else if (m_secretsInFile.contains(key)) {
            // A token that had to fall back to the file moves into the store now that it answers.
            co_await storeSecret(key, m_values.value(key).toString());
        }
    }
    m_initialized = true;
}

QCoro::Task<> PreferencesStore::storeSecret(QString key, QString value)
{
    ++m_pendingSecretWrites;
    // Not inside ?: : g++ 12 destroys temporaries of a conditional co_await twice.
    bool ok = false;
    if (m_secrets)
        ok = co_await m_secrets->write(key, value);
    --m_pendingSecretWrites;
    // A later write or removal of the same key has taken over.
    if (m_values.value(key).toString() != value)
        co_return;
    if (ok) {
        if (m_secretsInFile.remove(key))
            save();
    } else if (!m_secretsInFile.contains(key)) {
        m_secretsInFile.insert(key);
        save();
    }
}

QCoro::Task<> PreferencesStore::removeSecret(QString key)
{
    ++m_pendingSecretWrites;
    if (m_secrets)
        co_await m_secrets->remove(key);
    --m_pendingSecretWrites;
}

QCoro::Task<> PreferencesStore::flushSecrets()
{
    while (m_pendingSecretWrites > 0)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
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
    m_values.insert(key, value);
    bool ok = true;
    if (isSecretKey(key)) {
        if (m_secrets && m_secretsAnswer) {
            // Falls back to the file only if the secret store refuses it.
            storeSecret(key, value.toString());
        } else {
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
    return setValue(key, value);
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
    if (!m_values.contains(key))
        return true;
    m_values.remove(key);
    bool ok = true;
    if (isSecretKey(key)) {
        m_secretsInFile.remove(key);
        if (m_secrets)
            removeSecret(key);
    }
    ok = save();
    Q_EMIT changed(key);
    return ok;
}

bool PreferencesStore::contains(const QString &key) const
{
    return m_values.contains(key);
}

QStringList PreferencesStore::keys() const
{
    return m_values.keys();
}
