// Sharing from the chat on this desktop: files to the chooser one by one, a
// text to the clipboard.
#include <QtTest>

#include "chat/share_hand_over.h"
#include "rest/rest_fixture.h"
#include "support/fake_clipboard.h"
#include "support/fake_share_sheet.h"

using namespace Qt::StringLiterals;

// Runs ShareHandOver::share against a fake chooser and a fake clipboard, and compares the outcome
// with what each of them received. The text goes to the clipboard before the first file goes to
// the chooser, so a refused text stops the share while no file has left yet. Files follow one at a
// time until an answer other than shared.
class TestShareHandOver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outcomes_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("text");
        // The chooser gives this one answer to every file of the row.
        QTest::addColumn<int>("answer");   // ShareSheet::Outcome
        QTest::addColumn<int>("status");   // ShareOutcome::Status
        // The files the chooser was asked about, including one it then dismissed or failed on.
        QTest::addColumn<QStringList>("handed");
        QTest::addColumn<QString>("clipboard");
        using O = ShareSheet::Outcome;
        using S = ShareOutcome::Status;
        // Without files the chooser is not asked, so its answer has no effect and the status names
        // the clipboard instead.
        QTest::newRow("text only") << QStringList() << u"words"_s << int(O::shared) << int(S::copiedToClipboard)
                                   << QStringList() << u"words"_s;
        // A file message's text goes with its file.
        QTest::newRow("one file and its text") << QStringList{u"/a"_s} << u"words"_s << int(O::shared)
                                               << int(S::shared) << QStringList{u"/a"_s} << u"words"_s;
        QTest::newRow("one file without text") << QStringList{u"/a"_s} << QString() << int(O::shared)
                                               << int(S::shared) << QStringList{u"/a"_s} << QString();
        QTest::newRow("two files") << QStringList{u"/a"_s, u"/b"_s} << u"words"_s << int(O::shared) << int(S::shared)
                                   << QStringList{u"/a"_s, u"/b"_s} << u"words"_s;
        // The first file is dismissed, so /b is not offered. The words are on the clipboard all
        // the same, because they were copied beforehand.
        QTest::newRow("chooser closed") << QStringList{u"/a"_s, u"/b"_s} << u"words"_s << int(O::dismissed)
                                        << int(S::dismissed) << QStringList{u"/a"_s} << u"words"_s;
        QTest::newRow("failed") << QStringList{u"/a"_s, u"/b"_s} << u"words"_s << int(O::failed) << int(S::failed)
                                << QStringList{u"/a"_s} << u"words"_s;
    }
    void outcomes()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, text);
        QFETCH(int, answer);
        QFETCH(int, status);
        QFETCH(QStringList, handed);
        QFETCH(QString, clipboard);
        FakeShareSheet sheet;
        // The error text is set for each row but compared only for a failure, where it must reach
        // the caller unchanged.
        sheet.answer = {ShareSheet::Outcome(answer), u"no portal"_s};
        FakeClipboard board;
        const ShareOutcome outcome = await(ShareHandOver::share(sheet, &board, files, text, nullptr));
        QCOMPARE(int(outcome.status), status);
        QCOMPARE(sheet.shared, handed);
        QCOMPARE(board.text, clipboard);
        if (outcome.status == ShareOutcome::Status::failed)
            QCOMPARE(outcome.error, u"no portal"_s);
    }

    void clipboardRefuses()
    {
        FakeShareSheet sheet;
        FakeClipboard board;
        board.refuse = true;
        const ShareOutcome outcome = await(ShareHandOver::share(sheet, &board, {}, u"t"_s, nullptr));
        QCOMPARE(outcome.status, ShareOutcome::Status::failed);
        QCOMPARE(outcome.error, u"clipboard refused"_s);
        // Beside a file: no share that silently lost its text.
        const ShareOutcome withFile = await(ShareHandOver::share(sheet, &board, {u"/a"_s}, u"t"_s, nullptr));
        // The chooser would have accepted /a, so the failure comes from the clipboard alone.
        QCOMPARE(withFile.status, ShareOutcome::Status::failed);
        QVERIFY(sheet.shared.isEmpty());
    }

    // Without a clipboard a text goes nowhere; files still go to the chooser.
    void noClipboard()
    {
        FakeShareSheet sheet;
        // A null clipboard is allowed. With nothing but a text to share, it means failure.
        QCOMPARE(await(ShareHandOver::share(sheet, nullptr, {}, u"t"_s, nullptr)).status, ShareOutcome::Status::failed);
        // Unlike a clipboard that refuses, a missing one does not hold back the file: the text is
        // dropped and the status is still shared.
        QCOMPARE(await(ShareHandOver::share(sheet, nullptr, {u"/a"_s}, u"t"_s, nullptr)).status,
                 ShareOutcome::Status::shared);
        QCOMPARE(sheet.shared, QStringList{u"/a"_s});
    }
};

QTEST_GUILESS_MAIN(TestShareHandOver)
#include "test_share_hand_over.moc"
