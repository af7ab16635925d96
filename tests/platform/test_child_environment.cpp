// The processes the application starts get the environment it was started
// with: the multimedia backend it chose for itself stays its own, a choice the
// user made reaches them unchanged.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/opener_process.h"
#include "platform/video_player.h"
#include "platform/video_thumbnailer.h"
#include "rest/rest_fixture.h"

using namespace std::chrono_literals;

class TestChildEnvironment : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    // Writes what it was given of QT_MEDIA_BACKEND ("unset", or "set:" and the
    // value) and of PARVELA_PROBE into its first argument's file, or, run as
    // the still tool (-i video -o out), into "<video>.env".
    QString probe()
    {
        const QString path = dir.filePath(QStringLiteral("probe"));
        QFile script(path);
        if (!script.exists() && script.open(QIODevice::WriteOnly)) {
            script.write("#!/bin/sh\n"
                         "out=\"$1\"; [ \"$1\" = -i ] && out=\"$2.env\"\n"
                         "echo \"${QT_MEDIA_BACKEND+set:}${QT_MEDIA_BACKEND-unset} $PARVELA_PROBE\" > \"$out\"\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return path;
    }

private Q_SLOTS:
    void childrenGetTheUsersEnvironment_data();
    void childrenGetTheUsersEnvironment();
};

void TestChildEnvironment::childrenGetTheUsersEnvironment_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("userSets");
    QTest::addColumn<QByteArray>("users");
    QTest::addColumn<QByteArray>("own");
    QTest::addColumn<QString>("seen");
    for (const char *start : {"opener", "still tool"}) {
        const QByteArray row = QByteArray(start) + ", ";
        QTest::newRow(row + "chosen by the application")
            << start << false << QByteArray() << QByteArray("ffmpeg") << "unset";
        QTest::newRow(row + "named empty by the user")
            << start << true << QByteArray() << QByteArray("ffmpeg") << "set:";
        QTest::newRow(row + "named by the user")
            << start << true << QByteArray("gstreamer") << QByteArray("gstreamer") << "set:gstreamer";
    }
}

void TestChildEnvironment::childrenGetTheUsersEnvironment()
{
    QFETCH(QString, start);
    QFETCH(bool, userSets);
    QFETCH(QByteArray, users);
    QFETCH(QByteArray, own);
    QFETCH(QString, seen);
    const bool wasSet = qEnvironmentVariableIsSet("QT_MEDIA_BACKEND");
    const QByteArray before = qgetenv("QT_MEDIA_BACKEND");
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("QT_MEDIA_BACKEND", before);
        else
            qunsetenv("QT_MEDIA_BACKEND");
        qunsetenv("PARVELA_PROBE");
    });
    if (userSets)
        qputenv("QT_MEDIA_BACKEND", users);
    else
        qunsetenv("QT_MEDIA_BACKEND");
    qputenv("PARVELA_PROBE", "inherited");
    VideoPlayer::chooseBackend();
    if (qgetenv("QT_MEDIA_BACKEND") != own)
        QSKIP("no FFmpeg multimedia plugin: the application sets nothing");

    QString written;
    if (start == QLatin1String("opener")) {
        written = dir.filePath(QStringLiteral("opener.env"));
        QVERIFY(await(runOpener(probe(), {written}, 30s)));
    } else {
        const QString video = dir.filePath(QStringLiteral("v.mp4"));
        QFile file(video);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("v");
        file.close();
        VideoThumbnailer thumbnailer(VideoThumbnailer::Options{.program = probe()});
        QCOMPARE(await(thumbnailer.thumbnailPng(video)), QByteArray()); // it writes no still
        written = video + QStringLiteral(".env");
    }
    QFile env(written);
    QVERIFY(env.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(env.readAll()).trimmed(), seen + QStringLiteral(" inherited"));
    QCOMPARE(qgetenv("QT_MEDIA_BACKEND"), own); // the application's own choice stands
    env.remove();
}

QTEST_GUILESS_MAIN(TestChildEnvironment)
#include "test_child_environment.moc"
