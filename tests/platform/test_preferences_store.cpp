#include <QCoro/QCoroTask>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "platform/preferences_store.h"

namespace {

// A secret store that answers or not, as the test says.
class FakeSecretStore : public SecretStore
{
public:
    explicit FakeSecretStore(bool answers, QHash<QString, QString> *backing) : m_answers(answers), m_data(backing) {}
    QCoro::Task<ReadResult> read(QString key) override
    {
        ReadResult r;
        r.answered = m_answers;
        if (m_answers && m_data->contains(key))
            r.value = m_data->value(key);
        co_return r;
    }
    QCoro::Task<bool> write(QString key, QString value) override
    {
        if (m_answers)
            m_data->insert(key, value);
        co_return m_answers;
    }
    QCoro::Task<bool> remove(QString key) override
    {
        if (m_answers)
            m_data->remove(key);
        co_return m_answers;
    }

private:
    bool m_answers;
    QHash<QString, QString> *m_data;
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestPreferencesStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTripOfEveryKind()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs/preferences.json"));
        {
            PreferencesStore store(path);
            QVERIFY(store.setString(QStringLiteral("current_group_id"), QStringLiteral("g-1")));
            QVERIFY(store.setBool(QStringLiteral("terms_accepted"), true));
            QVERIFY(store.setStringList(QStringLiteral("favorite_messages"), {QStringLiteral("{\"id\":1}"), QStringLiteral("b")}));
            QVERIFY(store.setDouble(QStringLiteral("floating_refresh_button_x"), 12.5));
        }
        PreferencesStore again(path);
        QCOMPARE(again.getString(QStringLiteral("current_group_id")), QStringLiteral("g-1"));
        QCOMPARE(again.getBool(QStringLiteral("terms_accepted")), true);
        QCOMPARE(again.getStringList(QStringLiteral("favorite_messages")),
                 QStringList({QStringLiteral("{\"id\":1}"), QStringLiteral("b")}));
        QCOMPARE(again.getDouble(QStringLiteral("floating_refresh_button_x")), 12.5);
        // A value of another kind is not handed out as this kind.
        QCOMPARE(again.getBool(QStringLiteral("current_group_id")), std::nullopt);
        QCOMPARE(again.getString(QStringLiteral("missing")), std::nullopt);

        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(dir.filePath(QStringLiteral("prefs"))).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QVERIFY(again.remove(QStringLiteral("terms_accepted")));
        QVERIFY(!PreferencesStore(path).contains(QStringLiteral("terms_accepted")));
    }

    void interruptedWriteLeavesOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        PreferencesStore store(path);
        QVERIFY(store.setString(QStringLiteral("a"), QStringLiteral("old")));
        const QByteArray before = readFile(path);

        store.setWriteHookForTesting([](QSaveFile &file, const QByteArray &data) {
            file.write(data.left(data.size() / 2));
            return false; // the write dies half-way
        });
        QVERIFY(!store.setString(QStringLiteral("a"), QStringLiteral("new")));
        QCOMPARE(readFile(path), before);
        QCOMPARE(PreferencesStore(path).getString(QStringLiteral("a")), QStringLiteral("old"));
    }

    void tokenGoesToSecretStoreWhenItAnswers()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        QHash<QString, QString> keyring;
        {
            PreferencesStore store(path, std::make_unique<FakeSecretStore>(true, &keyring));
            QCoro::waitFor(store.initialize());
            store.setString(QStringLiteral("auth_token"), QStringLiteral("secret-token-123"));
            QCoro::waitFor(store.flushSecrets());
            QCOMPARE(store.getString(QStringLiteral("auth_token")), QStringLiteral("secret-token-123"));
        }
        QCOMPARE(keyring.value(QStringLiteral("auth_token")), QStringLiteral("secret-token-123"));
        QVERIFY(!readFile(path).contains("secret-token-123"));

        PreferencesStore again(path, std::make_unique<FakeSecretStore>(true, &keyring));
        QCoro::waitFor(again.initialize());
        QCOMPARE(again.getString(QStringLiteral("auth_token")), QStringLiteral("secret-token-123"));
        again.remove(QStringLiteral("auth_token"));
        QCoro::waitFor(again.flushSecrets());
        QVERIFY(!keyring.contains(QStringLiteral("auth_token")));
    }

    void tokenFallsBackToFileWithoutSecretStore()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        QHash<QString, QString> keyring;
        {
            PreferencesStore store(path, std::make_unique<FakeSecretStore>(false, &keyring));
            QCoro::waitFor(store.initialize());
            store.setString(QStringLiteral("auth_token"), QStringLiteral("tok"));
            QCoro::waitFor(store.flushSecrets());
        }
        QVERIFY(keyring.isEmpty());
        PreferencesStore again(path, std::make_unique<FakeSecretStore>(false, &keyring));
        QCoro::waitFor(again.initialize());
        QCOMPARE(again.getString(QStringLiteral("auth_token")), QStringLiteral("tok"));

        // Once a secret store answers, the token moves out of the file.
        PreferencesStore moved(path, std::make_unique<FakeSecretStore>(true, &keyring));
        QCoro::waitFor(moved.initialize());
        QCOMPARE(moved.getString(QStringLiteral("auth_token")), QStringLiteral("tok"));
        QCOMPARE(keyring.value(QStringLiteral("auth_token")), QStringLiteral("tok"));
        QVERIFY(!readFile(path).contains("\"tok\""));
    }
};

QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "test_preferences_store.moc"
