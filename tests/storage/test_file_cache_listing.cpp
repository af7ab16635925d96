// Finding a record's copy among the file cache's names: its own name, else
// the stored form with a content key, listed once and never outside the folder.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "storage/file_cache_listing.h"

namespace {

// Creates the parent folders as well, so a cache folder exists in these tests once a first name is
// put into it.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}

} // namespace

class TestFileCacheListing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void find_data()
    {
        QTest::addColumn<QStringList>("cached");  // names in the folder
        QTest::addColumn<QString>("fileName");    // the record's
        QTest::addColumn<QString>("found");       // "" for none
        // An exact name wins over a keyed copy even when both are there.
        QTest::newRow("its own name first") << QStringList{"photo.jpg", "photo_1a2b3c4d.jpg"} << "photo.jpg"
                                            << "photo.jpg";
        QTest::newRow("a stored copy") << QStringList{"other_00000000.jpg", "photo_1a2b3c4d.jpg"} << "photo.jpg"
                                       << "photo_1a2b3c4d.jpg";
        QTest::newRow("without an extension") << QStringList{"README.md", "README_0f0f0f0f"} << "README"
                                              << "README_0f0f0f0f";
        // The leading dot does not start an extension, so the key goes at the end of the name and
        // x.bashrc is no match.
        QTest::newRow("a hidden file's name is all base") << QStringList{"x.bashrc", ".bashrc_12345678"} << ".bashrc"
                                                          << ".bashrc_12345678";
        QTest::newRow("a copy under its whole key")
            << QStringList{"photo_0123456789abcdef0123456789abcdef.jpg"} << "photo.jpg"
            << "photo_0123456789abcdef0123456789abcdef.jpg";
        // The copies are given in reverse, so the choice must follow the order of the names and
        // not that in which the files were made.
        QTest::newRow("the first of two copies") << QStringList{"a_22222222.txt", "a_11111111.txt"} << "a.txt"
                                                 << "a_11111111.txt";
        // A key is 8 or, as in the row further up, 32 lowercase hexadecimal digits. Here 7 and 10
        // digits, capitals and the letter z are each refused.
        QTest::newRow("no key of other length, case or letters")
            << QStringList{"a_1234567.jpg", "a_1234567890.jpg", "a_1A2B3C4D.jpg", "a_zzzzzzzz.jpg"} << "a.jpg" << "";
        // The first two names end in a_12345678.jpg, so a match on the ending alone would wrongly
        // accept them.
        QTest::newRow("no other base or extension")
            << QStringList{"banana_12345678.jpg", "xa_12345678.jpg", "a_12345678.png"} << "a.jpg" << "";
        // The folder part is dropped before the look-up. A file x also lies beside the cache
        // folder, so following the path would return that one instead.
        QTest::newRow("a path finds its bare name inside") << QStringList{"x"} << "../x" << "x";
        QTest::newRow("nothing there") << QStringList{"b.txt"} << "a.txt" << "";
    }
    void find()
    {
        QFETCH(QStringList, cached);
        QFETCH(QString, fileName);
        QFETCH(QString, found);
        QTemporaryDir home;
        const QString folder = home.filePath("files_cache");
        for (const QString &name : cached)
            touch(folder + "/" + name);
        touch(home.filePath("x")); // beside the folder, never found
        FileCacheListing listing(folder);
        // True even in the rows that find nothing: it tells whether the folder has any files, not
        // whether it has this one.
        QVERIFY(listing.mayHold());
        QCOMPARE(listing.find(fileName),
                 found.isEmpty() ? std::optional<QString>() : std::optional<QString>(folder + "/" + found));
    }

    // An empty or missing folder can hold nothing; hidden files count.
    void mayHold()
    {
        QTemporaryDir home;
        QVERIFY(!FileCacheListing(home.filePath("missing")).mayHold());
        // Looking into a missing folder gives no result and is no error.
        QVERIFY(!FileCacheListing(home.filePath("missing")).find("a.txt"));
        QDir().mkpath(home.filePath("empty"));
        QVERIFY(!FileCacheListing(home.filePath("empty")).mayHold());
        touch(home.filePath("hidden/.a_12345678"));
        FileCacheListing hidden(home.filePath("hidden"));
        QVERIFY(hidden.mayHold());
        QCOMPARE(hidden.find(".a"), std::optional<QString>(home.filePath("hidden/.a_12345678")));
    }

    // The names are listed once, at the first look-up: one listing serves one load.
    void listedOnce()
    {
        QTemporaryDir home;
        touch(home.filePath("cache/a.txt"));
        FileCacheListing listing(home.filePath("cache"));
        // This look-up is what takes the listing, so it has to come before the second file is
        // made.
        QVERIFY(listing.find("a.txt"));
        touch(home.filePath("cache/b_12345678.txt"));
        // The new file is on disk but not in the names already read, so the same object misses it
        // and a new one finds it. A listing kept beyond one load would therefore go stale.
        QVERIFY(!listing.find("b.txt"));
        QVERIFY(FileCacheListing(home.filePath("cache")).find("b.txt"));
    }
};

QTEST_GUILESS_MAIN(TestFileCacheListing)
#include "test_file_cache_listing.moc"
