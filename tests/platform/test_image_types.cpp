// Which of the picture types the installed Qt reads: every one with the
// image-format plugins installed, and without plugins those that come only
// as plugins (WebP among them) are named.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include "platform/image_types.h"

class TestImageTypes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // First, before anything of the process has looked for the plugins.
    void typesWithoutTheirPluginAreNamed()
    {
        const QStringList paths = QCoreApplication::libraryPaths();
        QTemporaryDir empty;
        QCoreApplication::setLibraryPaths({empty.path()});
        const QStringList unreadable = ImageTypes::unreadable();
        QCoreApplication::setLibraryPaths(paths);
        QCOMPARE(unreadable, (QStringList{"jpg", "jpeg", "gif", "webp"})); // PNG and BMP are built in
        QCOMPARE(ImageTypes::unreadable(), QStringList());
    }

    void everyTypeReadsWithThePlugins() { QCOMPARE(ImageTypes::unreadable(), QStringList()); }
};

QTEST_GUILESS_MAIN(TestImageTypes)
#include "test_image_types.moc"
