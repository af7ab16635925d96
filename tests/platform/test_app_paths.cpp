// The application's own folders are the user's alone, also when they were
// there before it ran (a home made by hand, an older version); the folders
// around them keep their modes.
#include <QDir>
#include <QFile>
#include <QtTest>
#include <sys/stat.h>

#include "platform/app_paths.h"
#include "support/temp_home.h"

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

bool makeDir(const QString &path, mode_t mode)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

class TestAppPaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void existingFoldersBecomePrivate()
    {
        TempHome home(TempHome::Home::temporary);
        const QString data = home.appDataDir();
        const QString downloads = home.home() + QStringLiteral("/Downloads");
        const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
        QVERIFY(data.startsWith(home.dataHome() + '/'));
        QVERIFY(makeDir(data + QStringLiteral("/chat_data"), 0755));
        QVERIFY(makeDir(data + QStringLiteral("/files_cache/inner"), 0755));
        QVERIFY(makeDir(data, 0755));
        QVERIFY(makeDir(data + QStringLiteral("/files_cache"), 0755));
        QVERIFY(makeDir(downloads, 0755));
        QVERIFY(makeDir(elsewhere, 0755));
        QVERIFY(::chmod(QFile::encodeName(home.dataHome()).constData(), 0755) == 0);
        // A link in the data folder leads to a folder that is not its own.
        QVERIFY(QFile::link(elsewhere, data + QStringLiteral("/linked")));
        QFile note(data + QStringLiteral("/preferences.json"));
        QVERIFY(note.open(QIODevice::WriteOnly) && note.write("{}") == 2);
        note.close();
        QVERIFY(::chmod(QFile::encodeName(note.fileName()).constData(), 0644) == 0);

        QCOMPARE(AppPaths::dataDir(), data);

        QCOMPARE(modeOf(data), mode_t(0700));
        QCOMPARE(modeOf(data + QStringLiteral("/chat_data")), mode_t(0700));
        QCOMPARE(modeOf(data + QStringLiteral("/files_cache")), mode_t(0700));
        // The data folder's own: what lies deeper and files keep theirs.
        QCOMPARE(modeOf(data + QStringLiteral("/files_cache/inner")), mode_t(0755));
        QCOMPARE(modeOf(note.fileName()), mode_t(0644));
        QCOMPARE(modeOf(elsewhere), mode_t(0755));
        QCOMPARE(modeOf(home.dataHome()), mode_t(0755));
        QCOMPARE(modeOf(downloads), mode_t(0755));

        // A folder it makes now is private at once.
        const QString made = AppPaths::subDir(QStringLiteral("memory_data"));
        QCOMPARE(modeOf(made), mode_t(0700));
    }
};

QTEST_GUILESS_MAIN(TestAppPaths)
#include "test_app_paths.moc"
