// A conversation read back after the application was killed during a
// download, on a real chat screen against the test server: the progress a
// record kept belongs to no transfer, so its file is fetched again; a copy
// stored just before the kill is found and the record marked downloaded.
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "chat/chat_message_list_model.h"
#include "chat/chat_screen_rig.h"
#include "chat/download_queue.h"
#include "chat_screen/chat_screen.h"
#include "chat_screen/message_bubble.h"
#include "chat_screen/message_list_view.h"
#include "chat_screen/transfer_progress_card.h"
#include "l10n/app_localizations.h"
#include "support/test_server.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "widgets/navigator.h"

namespace {

// Plays a restart for each table row: it writes a conversation holding one file record, opens a
// chat screen on it and waits until the record is marked downloaded. It then compares the file's
// digest, the record's fields, the bubble's widgets and the number of requests the server saw. The
// server is shared by all rows and reset before each, while storage, preferences and screen are
// built anew for a row. The file, any stored copy and the conversation must exist before the
// screen is created, since it acts on what it finds.
QString md5Of(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty digest, which fails the later comparison with
    // the real one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

class TestResumedDownloads : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServer> srv;

private Q_SLOTS:
    void initTestCase()
    {
        Console::setSinkForTesting([](const QString &) {});
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        TimeScale::setScaleForTesting(0.01);
        srv = std::make_unique<TestServer>();
        QVERIFY(srv->start());
    }
    // Runs before every row. The request counts are compared exactly and all rows use the same
    // address, so requests of an earlier row must not remain.
    void init() { srv->reset(); }
    void cleanupTestCase() { srv.reset(); }

    void restartAfterAKill_data()
    {
        QTest::addColumn<QJsonValue>("progress"); // as the record kept it
        QTest::addColumn<bool>("stored");        // the copy reached the cache before the kill
        QTest::newRow("cut mid-transfer") << QJsonValue(0.06) << false;
        QTest::newRow("stored, progress kept") << QJsonValue(0.93) << true;
        QTest::newRow("stored, record not marked") << QJsonValue() << true;
    }
    void restartAfterAKill()
    {
        QFETCH(QJsonValue, progress);
        QFETCH(bool, stored);
        QByteArray bytes(3 * 1024 * 1024, Qt::Uninitialized);
        // Gives neighbouring bytes different values, so lost or shifted data changes the digest: i
        // = 1 gives 7919 >> 5 = 247, i = 2 gives 494, cut to 238.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) >> 5);
        const qint64 size = bytes.size();
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        srv->call("POST", "/_control/files",
                  QJsonObject{{"name", "big.bin"}, {"base64", QString::fromLatin1(bytes.toBase64())}});
        // The record keeps this relative path, while the stored copy is registered under the full
        // address. Finding the copy depends on the two being matched.
        const QString fileUrl = "/api/test-files/big.bin";
        ChatRig rig(srv->baseUrl());
        rig.prefs.setString("auth_token", "tok");
        QString copy;
        if (stored) {
            // The bytes as the download would have stored them, indexed and mapped.
            QTemporaryDir dir;
            // The source lies in a temporary folder that is deleted at the end of this block, so
            // only the copy in permanent storage can be found later.
            QFile part(dir.filePath("big.bin"));
            QVERIFY(part.open(QIODevice::WriteOnly));
            part.write(bytes);
            part.close();
            // Blocks in an event loop until the copy is done. A failed copy becomes an empty path,
            // which the check below reports.
            copy = QCoro::waitFor(rig.storage.copyFileToPermanentStorage(part.fileName(), "big.bin",
                                                                         srv->baseUrl() + fileUrl))
                       .value_or(QString());
            QVERIFY(!copy.isEmpty());
        }
        QJsonObject record = receivedFile("c1", "big.bin", fileUrl, "document", size);
        if (!progress.isUndefined()) {
            record.insert("downloadProgress", progress);
            record.insert("transferSpeed", 812.5);
            record.insert("eta", 40);
        }
        // Must come before the screen is built, which reads the conversation from here.
        rig.writeFile({record});

        Navigator navigator;
        auto *screen = new ChatScreen(screenServices(rig), ChatRig::conversation(), false, std::nullopt, {}, {});
        navigator.push(screen);
        navigator.resize(900, 700);
        navigator.show();
        ChatScreenState *state = screen->state();
        // Looks the bubble up afresh on every call, so no widget pointer is held across updates.
        // Yields null while the row has no bubble.
        const auto area = [&]() -> QWidget * {
            auto *bubble = qobject_cast<MessageBubble *>(
                screen->messageList()->itemForRow(state->model()->rowOfId("c1")));
            return bubble ? bubble->fileWidget() : nullptr;
        };

        // Runs the event loop and repeats the test for up to 20 s. The first half guards the
        // dereference while the message is not loaded yet.
        QTRY_VERIFY_WITH_TIMEOUT(state->messageById("c1")
                                     && state->messageById("c1")->value("downloadCompleted").toBool(),
                                 20000);
        const QJsonObject marked = *state->messageById("c1");
        const QString local = marked.value("localFilePath").toString();
        QCOMPARE(marked.value("filePath").toString(), local);
        // isNull() is false for a missing key, so the field must be present and hold null.
        QVERIFY(marked.value("downloadProgress").isNull());
        QVERIFY(!marked.value("downloadFailed").toBool());
        QCOMPARE(md5Of(local), md5);
        // The bubble may follow the record with a delay, hence the wait; only then does the
        // absence of a progress card mean anything.
        QTRY_VERIFY(area() && area()->findChild<QWidget *>("documentCard"));
        QVERIFY(!area()->findChild<TransferProgressCard *>());
        if (stored) {
            // The same path and no GET show that the existing copy was adopted, not fetched again.
            QCOMPARE(local, copy);
            QCOMPARE(srv->requests(fileUrl, "GET").size(), 0);
        } else {
            QVERIFY(local.startsWith(rig.cacheDir()));
            // Exactly one request: the interrupted transfer is started again once, not twice.
            QCOMPARE(srv->requests(fileUrl, "GET").size(), 1);
            // The download stores the conversation with the record complete.
            QTRY_VERIFY(!rig.stored().isEmpty() && rig.stored().first().value("downloadCompleted").toBool());
            // The saved conversation must name the same file as the one in memory, or the next
            // start would look elsewhere.
            QCOMPARE(rig.stored().first().value("localFilePath").toString(), local);
            QVERIFY(rig.stored().first().value("downloadProgress").isNull());
        }
        // Holds for both cases: whether fetched or found, the address must not stay listed as
        // downloading.
        QVERIFY(state->downloads()->downloadingUrls().isEmpty());
    }
};

// The screen consists of widgets, so this test needs a full QApplication.
QTEST_MAIN(TestResumedDownloads)
#include "test_resumed_downloads.moc"
