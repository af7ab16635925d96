/*
 * Checks what PreferencesStore keeps on disk and in a secret store, by writing through one store
 * and reading through a second one on the same path, as a restart would. Small values share one
 * JSON file, values under large keys get files of their own, and the auth token goes to the secret
 * store, or to the JSON file when that store does not answer. The token tests await initialize()
 * before they touch the token and, after changing it, flushSecrets() before they look at the
 * keyring or start the next store.
 */
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "api/device_auth_service.h"
#include "platform/preferences_store.h"
#include "support/file_bytes.h"

namespace {

// A secret store that answers or not, as the test says.
class FakeSecretStore : public SecretStore
{
public:
    // backing belongs to the test and must outlive the store: it plays the keyring that survives a
    // restart. With answers false, reads come back unanswered and writes fail; with removes false,
    // only deletion fails, while reads and writes still work.
    explicit FakeSecretStore(bool answers, QHash<QString, QString> *backing, bool removes = true)
        : m_answers(answers), m_removes(removes), m_data(backing)
    {
    }
    QCoro::Task<ReadResult> read(QString key) override
    {
        ReadResult r;
        r.answered = m_answers;
        // A key that is absent leaves value untouched while answered stays true, so "no such
        // secret" can be told from "no answer".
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
        // A refused removal leaves the entry in place and returns false, which is the state the
        // revoked token test builds on.
        if (m_answers && m_removes)
            m_data->remove(key);
        co_return m_answers && m_removes;
    }

private:
    bool m_answers;
    bool m_removes;
    QHash<QString, QString> *m_data;
};

} // namespace

// Every test makes its own temporary directory, and its own keyring where it needs one, so the
// tests share no state and can run alone or in any order.
class TestPreferencesStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTripOfEveryKind()
    {
        QTemporaryDir dir;
        // The prefs directory does not exist yet: the store has to create it, and its mode is
        // checked below.
        const QString path = dir.filePath(QStringLiteral("prefs/preferences.json"));
        {
            PreferencesStore store(path);
            QVERIFY(store.setString(QStringLiteral("current_group_id"), QStringLiteral("g-1")));
            QVERIFY(store.setBool(QStringLiteral("terms_accepted"), true));
            // The first entry contains quotes and braces, so it must survive being escaped inside
            // the JSON file.
            QVERIFY(store.setStringList(QStringLiteral("favorite_messages"), {QStringLiteral("{\"id\":1}"), QStringLiteral("b")}));
            QVERIFY(store.setDouble(QStringLiteral("floating_refresh_button_x"), 12.5));
        }
        // The first store is gone by now, so these values can only have come from the file.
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
        // The mask drops the file type bits that stat reports along with the permissions. Only the
        // owner may read the file, and only the owner may enter its directory (0700 below).
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(dir.filePath(QStringLiteral("prefs"))).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QVERIFY(again.remove(QStringLiteral("terms_accepted")));
        // A fresh store is asked, so the removal must have reached the disk and not just the
        // memory of again.
        QVERIFY(!PreferencesStore(path).contains(QStringLiteral("terms_accepted")));
    }

    // A write that dies at any step (a disk that fills half-way, a sync or a
    // rename that fails) leaves the old file, of small and of large values.
    void interruptedWriteLeavesOldFile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("stage");
        // How many bytes go through before a write fault strikes. 12 and 20 both fall inside the
        // new value alone, which is 36 characters long, so those rows stop in the middle of the
        // content. The sync and commit rows pass 0.
        QTest::addColumn<qint64>("after");
        const QString small = QStringLiteral("current_group_id");
        const QString large = QStringLiteral("backup_chat_group_1");
        const int write = int(AtomicFile::Fault::Stage::write);
        QTest::newRow("small, nothing written") << small << write << qint64(0);
        QTest::newRow("small, half written") << small << write << qint64(12);
        QTest::newRow("small, sync fails") << small << int(AtomicFile::Fault::Stage::sync) << qint64(0);
        QTest::newRow("small, rename fails") << small << int(AtomicFile::Fault::Stage::commit) << qint64(0);
        QTest::newRow("large, half written") << large << write << qint64(20);
        QTest::newRow("large, sync fails") << large << int(AtomicFile::Fault::Stage::sync) << qint64(0);
    }
    void interruptedWriteLeavesOldFile()
    {
        QFETCH(QString, key);
        QFETCH(int, stage);
        QFETCH(qint64, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        PreferencesStore store(path);
        QVERIFY(store.setString(key, QStringLiteral("old value, long enough to be cut")));
        // This small key gives the main file some content to compare in the rows with a large key
        // too, whose value lives elsewhere.
        QVERIFY(store.setString(QStringLiteral("terms_accepted"), QStringLiteral("yes")));
        const QByteArray before = fileBytes(path);
        // Hidden files are listed as well, so that a leftover temporary with a leading dot would
        // show up in the comparison below.
        const QStringList filesBefore = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);

        int asked = 0;
        // From here on each write that asks the hook is given the row's fault, with ENOSPC as its
        // error. The stage travels through the table as an int and is cast back here.
        store.setWriteHookForTesting([&](const QString &) {
            ++asked;
            return AtomicFile::Fault{AtomicFile::Fault::Stage(stage), after, ENOSPC};
        });
        QVERIFY(!store.setString(key, QStringLiteral("new value, long enough to be cut too")));
        // Guards the test itself: with no call to the hook, the failure above would have come from
        // something else.
        QVERIFY(asked > 0);
        QCOMPARE(fileBytes(path), before);
        // Read through a new store, which knows only what is on disk.
        QCOMPARE(PreferencesStore(path).getString(key), QStringLiteral("old value, long enough to be cut"));
        // No temporary is left beside either file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), filesBefore);
        // A large key keeps exactly its one old file. A small key has none there; entryList() is
        // also empty for a directory that does not exist.
        QCOMPARE(QDir(store.largeValuesDir()).entryList(QDir::Files).size(), PreferencesStore::isLargeKey(key) ? 1 : 0);

        // Once writes go through again, so does the value.
        store.setWriteHookForTesting({});
        // The same store object is used again, so a failed write must not leave it unable to save.
        QVERIFY(store.setString(key, QStringLiteral("new")));
        QCOMPARE(PreferencesStore(path).getString(key), QStringLiteral("new"));
    }

    void largeValuesLiveInFilesOfTheirOwn()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        // Each repeated piece is 11 characters, so the value has 1 + 50000 * 11 + 3 = 550004. The
        // closing {} follows the last comma and keeps the array valid JSON. Against that size, the
        // 200 byte limit on the main file below shows clearly whether the history went into it.
        const QString history = QStringLiteral("[") + QString(QStringLiteral("{\"id\":\"m\"},")).repeated(50000)
                                + QStringLiteral("{}]");
        PreferencesStore store(path);
        QVERIFY(store.setString(QStringLiteral("backup_chat_group_1"), history));
        // A key with a slash and two dots must not act as a path: its file is counted in the large
        // values directory below, and the key itself comes back unchanged from keys().
        QVERIFY(store.setString(QStringLiteral("memories_cache_g/../x"), QStringLiteral("[]")));
        QVERIFY(store.setString(QStringLiteral("current_group_id"), QStringLiteral("g-1")));
        // A small write does not carry the history along.
        QVERIFY(fileBytes(path).size() < 200);
        QCOMPARE(store.getString(QStringLiteral("backup_chat_group_1")), history);
        QVERIFY(store.contains(QStringLiteral("backup_chat_group_1")));

        const QStringList files = QDir(store.largeValuesDir()).entryList(QDir::Files);
        // One file for each of the two large keys; current_group_id stays in the main file.
        QCOMPARE(files.size(), 2);
        struct stat st {};
        for (const QString &name : files) {
            QCOMPARE(::stat(QFile::encodeName(store.largeValuesDir() + QLatin1Char('/') + name).constData(), &st), 0);
            // Large values need the same owner-only mode as the main file, since they hold the
            // same kind of user data.
            QCOMPARE(st.st_mode & 0777, 0600u);
        }

        PreferencesStore again(path);
        QCOMPARE(again.getString(QStringLiteral("backup_chat_group_1")), history);
        QCOMPARE(again.getString(QStringLiteral("memories_cache_g/../x")), QStringLiteral("[]"));
        // keys() joins the names from both places into one sorted list. The extra parentheses are
        // needed because the preprocessor would take the commas inside the braces as separators
        // between macro arguments.
        QCOMPARE(again.keys(), (QStringList{QStringLiteral("backup_chat_group_1"), QStringLiteral("current_group_id"),
                                            QStringLiteral("memories_cache_g/../x")}));
        QVERIFY(again.remove(QStringLiteral("backup_chat_group_1")));
        QCOMPARE(again.getString(QStringLiteral("backup_chat_group_1")), std::nullopt);
        QCOMPARE(PreferencesStore(path).getString(QStringLiteral("backup_chat_group_1")), std::nullopt);
        // Removing a large value also deletes its file; the one left belongs to the other large
        // key.
        QCOMPARE(QDir(store.largeValuesDir()).entryList(QDir::Files).size(), 1);
    }

    // Starts from a file written by hand with large and small values side by side. Opening a store
    // on it and reading is enough to move the large ones out: the test never sets a value.
    void oldFileWithLargeValuesIsMigrated()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        {
            // The scope closes the file, and so flushes it, before the store reads it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QJsonDocument(QJsonObject{{"backup_chat_group_a", "[{\"id\":1}]"},
                                              {"backup_memories_g", "[]"},
                                              {"terms_accepted", true}})
                        .toJson());
        }
        PreferencesStore store(path);
        QCOMPARE(store.getString(QStringLiteral("backup_chat_group_a")), QStringLiteral("[{\"id\":1}]"));
        QCOMPARE(store.getString(QStringLiteral("backup_memories_g")), QStringLiteral("[]"));
        QCOMPARE(store.getBool(QStringLiteral("terms_accepted")), true);
        const QByteArray main = fileBytes(path);
        QVERIFY(!main.contains("backup_"));
        QVERIFY(main.contains("terms_accepted"));
        // The main file no longer holds the backups, so this store must find them in their own
        // files.
        PreferencesStore again(path);
        QCOMPARE(again.getString(QStringLiteral("backup_chat_group_a")), QStringLiteral("[{\"id\":1}]"));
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
            // The keyring is looked at only once the pending secret writes have been awaited.
            QCoro::waitFor(store.flushSecrets());
            QCOMPARE(store.getString(QStringLiteral("auth_token")), QStringLiteral("secret-token-123"));
        }
        QCOMPARE(keyring.value(QStringLiteral("auth_token")), QStringLiteral("secret-token-123"));
        QVERIFY(!fileBytes(path).contains("secret-token-123"));

        // A new fake over the same hash stands for the next start of the program: the token must
        // come back from the keyring, as the file does not contain it.
        PreferencesStore again(path, std::make_unique<FakeSecretStore>(true, &keyring));
        QCoro::waitFor(again.initialize());
        QCOMPARE(again.getString(QStringLiteral("auth_token")), QStringLiteral("secret-token-123"));
        again.remove(QStringLiteral("auth_token"));
        QCoro::waitFor(again.flushSecrets());
        QVERIFY(!keyring.contains(QStringLiteral("auth_token")));
    }

    // Runs four starts over one file and one keyring. A removal the keyring refused must be
    // remembered across starts, so that the stale token is ignored, and carried out later when the
    // keyring allows it.
    void tokenWhoseRemovalFailedNeverComesBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        QHash<QString, QString> keyring{{QStringLiteral("auth_token"), QStringLiteral("revoked-token")}};
        {
            // Logged out while the keyring refuses to delete.
            PreferencesStore store(path, std::make_unique<FakeSecretStore>(true, &keyring, false));
            QCoro::waitFor(store.initialize());
            QCOMPARE(store.getString(QStringLiteral("auth_token")), QStringLiteral("revoked-token"));
            // The removal succeeds for the caller even though the keyring is about to refuse it.
            QVERIFY(store.remove(QStringLiteral("auth_token")));
            QCoro::waitFor(store.flushSecrets());
        }
        QCOMPARE(keyring.value(QStringLiteral("auth_token")), QStringLiteral("revoked-token"));
        // What the store remembers about the failed removal must not include the token itself.
        QVERIFY(!fileBytes(path).contains("revoked-token"));

        // The next start still finds it in the keyring: it does not count.
        {
            PreferencesStore store(path, std::make_unique<FakeSecretStore>(true, &keyring, false));
            QCoro::waitFor(store.initialize());
            QCOMPARE(store.getString(QStringLiteral("auth_token")), std::nullopt);
            QVERIFY(!store.contains(QStringLiteral("auth_token")));
        }
        // Once the keyring deletes it, the mark goes; a new token counts.
        {
            PreferencesStore store(path, std::make_unique<FakeSecretStore>(true, &keyring));
            // Nobody calls remove() in this start: initialize() and the flush have to repeat the
            // deletion on their own.
            QCoro::waitFor(store.initialize());
            QCoro::waitFor(store.flushSecrets());
            QVERIFY(!keyring.contains(QStringLiteral("auth_token")));
            // The mark must not show up as a key, nor anything else be left over.
            QCOMPARE(store.keys(), QStringList());
            store.setString(QStringLiteral("auth_token"), QStringLiteral("new-token"));
            QCoro::waitFor(store.flushSecrets());
        }
        // This keyring refuses deletion again, so a mark left behind by mistake would still hide
        // the new token here.
        PreferencesStore again(path, std::make_unique<FakeSecretStore>(true, &keyring, false));
        QCoro::waitFor(again.initialize());
        QCOMPARE(again.getString(QStringLiteral("auth_token")), QStringLiteral("new-token"));
    }

    // A token kept for another server stays in the secret store, out of the
    // file, and comes back from there when that server is configured again.
    void tokensOfOtherServersStaySecret()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        QHash<QString, QString> keyring;
        const QString a = QStringLiteral("https://a.example/api");
        const QString b = QStringLiteral("https://b.example/api");
        {
            PreferencesStore store(path, std::make_unique<FakeSecretStore>(true, &keyring));
            QCoro::waitFor(store.initialize());
            store.setString(QStringLiteral("auth_token"), QStringLiteral("token-of-a"));
            // The first call ties the present token to a. The second switches to b, for which no
            // token exists, so auth_token reads as unset.
            DeviceAuthService::bindCredentialsToServer(store, a);
            DeviceAuthService::bindCredentialsToServer(store, b);
            QCOMPARE(store.getString(QStringLiteral("auth_token")), std::nullopt);
            QCoro::waitFor(store.flushSecrets());
        }
        QVERIFY(!fileBytes(path).contains("token-of-a"));
        // The token of a has left the auth_token entry, so it cannot be taken for the token of b.
        QVERIFY(!keyring.contains(QStringLiteral("auth_token")));
        {
            PreferencesStore store(path, std::make_unique<FakeSecretStore>(true, &keyring));
            QCoro::waitFor(store.initialize());
            // Binding to b once more, after a restart, must not bring up the token of a; only the
            // switch back to a does.
            DeviceAuthService::bindCredentialsToServer(store, b);
            QCOMPARE(store.getString(QStringLiteral("auth_token")), std::nullopt);
            DeviceAuthService::bindCredentialsToServer(store, a);
            QCOMPARE(store.getString(QStringLiteral("auth_token")), QStringLiteral("token-of-a"));
            QCoro::waitFor(store.flushSecrets());
        }
        // Bringing the token back must not put it in the file on the way.
        QVERIFY(!fileBytes(path).contains("token-of-a"));
        PreferencesStore again(path, std::make_unique<FakeSecretStore>(true, &keyring));
        QCoro::waitFor(again.initialize());
        DeviceAuthService::bindCredentialsToServer(again, a);
        QCOMPARE(again.getString(QStringLiteral("auth_token")), QStringLiteral("token-of-a"));
    }

    // initialize() has to finish even if the secret store gives no answer, or whoever waits for
    // the initialized signal would wait forever.
    void unansweredStoreIsNotKnownYet()
    {
        QTemporaryDir dir;
        QHash<QString, QString> keyring;
        PreferencesStore store(dir.filePath(QStringLiteral("preferences.json")),
                               std::make_unique<FakeSecretStore>(false, &keyring));
        QVERIFY(!store.isInitialized());
        // The spy counts only what is emitted after it is made, so it has to exist before
        // initialize() runs.
        QSignalSpy done(&store, &PreferencesStore::initialized);
        QCoro::waitFor(store.initialize());
        QCOMPARE(done.size(), 1);
        QVERIFY(store.isInitialized());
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
        // The fake took nothing, so the token read back next can only come from the file.
        QVERIFY(keyring.isEmpty());
        PreferencesStore again(path, std::make_unique<FakeSecretStore>(false, &keyring));
        QCoro::waitFor(again.initialize());
        QCOMPARE(again.getString(QStringLiteral("auth_token")), QStringLiteral("tok"));

        // Once a secret store answers, the token moves out of the file.
        PreferencesStore moved(path, std::make_unique<FakeSecretStore>(true, &keyring));
        QCoro::waitFor(moved.initialize());
        // Initializing alone makes the move: no value is set here, and the token stays readable
        // throughout.
        QCOMPARE(moved.getString(QStringLiteral("auth_token")), QStringLiteral("tok"));
        QCOMPARE(keyring.value(QStringLiteral("auth_token")), QStringLiteral("tok"));
        // The quotes matter: a bare tok would also match inside the key name auth_token.
        QVERIFY(!fileBytes(path).contains("\"tok\""));
    }
};

// Provides a QCoreApplication, whose event loop the awaited tasks can use, without needing a
// display. The .moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "test_preferences_store.moc"
