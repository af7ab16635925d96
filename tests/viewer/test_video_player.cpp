#include <QSignalSpy>
#include <QtTest>

#include "made_clips.h"
#include "platform/video_player.h"
#include "support/temp_home.h"

// Runs under the GStreamer backend (CTest sets QT_MEDIA_BACKEND): the one a
// user can still name, and the one whose stream ends when the window is late.
class TestVideoPlayer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void backendChoiceKeepsTheUsers_data();
    void backendChoiceKeepsTheUsers();
    void deathAfterLoadingIsAFailure();
};

void TestVideoPlayer::backendChoiceKeepsTheUsers_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("named");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("none named") << false << QByteArray() << QByteArrayLiteral("ffmpeg");
    QTest::newRow("named empty") << true << QByteArray() << QByteArrayLiteral("ffmpeg");
    QTest::newRow("user's own") << true << QByteArrayLiteral("gstreamer") << QByteArrayLiteral("gstreamer");
}

void TestVideoPlayer::backendChoiceKeepsTheUsers()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, named);
    QFETCH(QByteArray, expected);
    const QByteArray before = qgetenv("QT_MEDIA_BACKEND");
    if (set)
        qputenv("QT_MEDIA_BACKEND", named);
    else
        qunsetenv("QT_MEDIA_BACKEND");
    VideoPlayer::chooseBackend();
    const QByteArray chosen = qgetenv("QT_MEDIA_BACKEND");
    qputenv("QT_MEDIA_BACKEND", before);
    QCOMPARE(chosen, expected);
}

void TestVideoPlayer::deathAfterLoadingIsAFailure()
{
    TempHome home;
    const QString clip = makeClip(home.path(), QStringLiteral("ball.webm"), false);
    QVERIFY(!clip.isEmpty());
    VideoPlayer player(clip);
    QSignalSpy loaded(&player, &VideoPlayer::initialized);
    QSignalSpy failed(&player, &VideoPlayer::failed);
    const EndOfMedia end(&player);
    QVERIFY(end.watches());
    player.initialize();
    QVERIFY(loaded.wait(30000));
    // Qt's GStreamer sink gives the window 300 ms to take a frame, then ends
    // the stream: the picture would freeze without a word.
    QObject context;
    holdUpAtFrame(&player, 5, 1000, &context);

    player.play();
    QVERIFY(failed.wait(30000));
    QVERIFY(!end.reached());
    QVERIFY(player.isInitialized());
}

QTEST_MAIN(TestVideoPlayer)
#include "test_video_player.moc"
