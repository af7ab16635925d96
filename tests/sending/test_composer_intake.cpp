// The composer's model, the transfer texts, and what reaches the composer by
// drop, paste, picker and camera.
#include <QtTest>

#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

#include "chat/attachment_intake.h"
#include "chat/chat_composer.h"
#include "l10n/app_localizations.h"
#include "l10n/transfer_texts.h"
#include "support/fake_clipboard.h"
#include "utils/app_error.h"

namespace {
// Blocks until the task has finished by running a nested event loop, so a slot can call a
// coroutine like a plain function and check its effects on the next line. T may also be void,
// since a void function may return a void expression.
template <typename T> T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Keeps the list's order, so comparing with it checks the order of the attachments as well as
// their names.
QStringList names(const ChatComposer &composer)
{
    QStringList out;
    for (const AttachmentRecord &a : composer.attachments())
        out << a.name;
    return out;
}

class FakePicker : public FilePicker
{
public:
    // An empty optional is what a cancelled dialog returns. The value stays after a call, so a
    // test sets it anew before each pick that should differ.
    std::optional<PickedFile> answer;
    QList<Kind> asked;
    QCoro::Task<std::optional<PickedFile>> pickFile(Kind kind) override
    {
        asked << kind;
        co_return answer;
    }
};

// The error wins over the photo: with a non-empty error takePhoto() throws even if a photo is set.
class FakeCamera : public PhotoCapture
{
public:
    std::optional<QString> photo;
    QString error;
    QCoro::Task<std::optional<QString>> takePhoto() override
    {
        // Thrown inside a coroutine, the error is kept in the task and comes out where the caller
        // awaits it, not at the call itself.
        if (!error.isEmpty())
            throw AppError(error);
        co_return photo;
    }
};
} // namespace

// Each test starts from the objects that init() builds. The intake under test writes to the
// composer, to notices through its callback and to sent through the send function, and the slots
// check these three.
class TestComposerIntake : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir;
    // Declared before intake, so that at destruction the intake goes first and the composer and
    // clipboard it was given outlive it.
    std::unique_ptr<ChatComposer> composer;
    FakeClipboard clipboard;
    std::unique_ptr<AttachmentIntake> intake;
    QList<ChatNotice> notices;
    // One "path|name" entry for each call of the send function, whatever outcome that call
    // returned.
    QStringList sent;
    FileSendOutcome sendOutcome = FileSendOutcome::sent;

    // Sets the size without writing any content, so even a file of over 25 MiB is quick to make. A
    // second call with the same name empties the file first.
    QString file(const QString &name, qint64 size = 16)
    {
        const QString path = dir->path() + QLatin1Char('/') + name;
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.resize(size);
        return path;
    }
    // Leaves out kind and duration; a test that cares about those reads notices itself.
    QStringList noticeTexts() const
    {
        QStringList out;
        for (const ChatNotice &n : notices)
            out << n.text;
        return out;
    }

private Q_SLOTS:
    // The current table is shared by the whole process. Most expected texts are the English ones,
    // so a test that loads another table has to put this one back.
    void initTestCase() { AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en"))); }

    // Qt Test runs this before every test function and before every data row, so no attachment,
    // notice or sent entry carries over from one row to the next.
    void init()
    {
        // Replacing the old directory object also deletes that directory and its files. Paths
        // therefore differ from row to row and cannot be written into the data tables.
        dir = std::make_unique<QTemporaryDir>();
        composer = std::make_unique<ChatComposer>();
        clipboard.data = std::make_unique<QMimeData>();
        notices.clear();
        sent.clear();
        sendOutcome = FileSendOutcome::sent;
        intake = std::make_unique<AttachmentIntake>(*composer, &clipboard,
                                                    [this](const ChatNotice &n) { notices << n; });
        // Takes the place of real sending. sendOutcome is read when the function is called, so a
        // test can still change it after init(). There is no co_await inside, so the body finishes
        // before the call returns.
        intake->setSendFile([this](QString path, QString name) -> QCoro::Task<FileSendOutcome> {
            sent << path + QLatin1Char('|') + name;
            co_return sendOutcome;
        });
    }

    // The white space row needs a trimmed check, as its text is not empty. The last row shows that
    // a file is enough without any text.
    void canSendFollowsTextAndFiles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<bool>("canSend");
        QTest::newRow("empty") << QString() << false << false;
        QTest::newRow("white space") << QStringLiteral(" \n\t ") << false << false;
        QTest::newRow("text") << QStringLiteral(" hi ") << false << true;
        QTest::newRow("file only") << QString() << true << true;
    }

    // canSend() and take() have to agree: " hi " gives a draft with the text "hi", while " \n\t "
    // gives no draft and stays in the composer untrimmed.
    void canSendFollowsTextAndFiles()
    {
        QFETCH(QString, text);
        QFETCH(bool, withFile);
        QFETCH(bool, canSend);
        composer->setText(text);
        if (withFile)
            composer->addFileToPreview(file(QStringLiteral("a.txt")), QStringLiteral("a.txt"), 16);
        QCOMPARE(composer->canSend(), canSend);
        const std::optional<ChatComposer::Draft> draft = composer->take();
        QCOMPARE(draft.has_value(), canSend);
        if (!canSend) // nothing to send leaves the composer as it was
            QCOMPARE(composer->text(), text);
        else
            QCOMPARE(draft->text, text.trimmed());
    }

    // Files dropped together get their own ids: one ✕ removes one; the last one hides the area.
    void removeOneOfTwoDroppedTogether()
    {
        composer->setText(QStringLiteral("note"));
        // Both files go in through one call, almost at the same moment, which is when an id made
        // from the clock alone would repeat.
        run(intake->handleDroppedFiles({file(QStringLiteral("a.txt")), file(QStringLiteral("b.txt"))}));
        QCOMPARE(names(*composer), (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(composer->hintText(), QStringLiteral("Add description"));
        // Attached files outrank memory mode in the choice of hint. The memory hint shows only at
        // the end, when the last file is gone.
        composer->setMemoryMode(true);
        QCOMPARE(composer->hintText(), QStringLiteral("Add description"));
        // A copy of the id, because the record it comes from is about to be removed from the list.
        const QString first = composer->attachments().first().id;
        QVERIFY(first != composer->attachments().last().id);
        composer->removeFileFromPreview(first);
        QCOMPARE(names(*composer), QStringList{"b.txt"});
        QVERIFY(composer->showAttachmentArea());
        composer->removeFileFromPreview(composer->attachments().first().id);
        QVERIFY(!composer->showAttachmentArea());
        QVERIFY(composer->canSend()); // the text alone
        QCOMPARE(composer->hintText(), QStringLiteral("Input memory message, paste screenshot, or drag file here"));
    }

    void closingTheAreaKeepsTheText()
    {
        composer->setText(QStringLiteral("keep me"));
        composer->addFileToPreview(file(QStringLiteral("a.txt")), QStringLiteral("a.txt"), 16);
        // Created after the first setText(), so it counts only what closing the area emits. A
        // textReplaced here would mean that the close had touched the text.
        QSignalSpy replaced(composer.get(), &ChatComposer::textReplaced);
        composer->closeAttachmentArea();
        QVERIFY(composer->attachments().isEmpty());
        QVERIFY(!composer->showAttachmentArea());
        QCOMPARE(composer->text(), QStringLiteral("keep me"));
        QVERIFY(replaced.isEmpty());
        // Only blanks are left now, so canSend() could be true only if the closed area's file
        // still counted.
        composer->setText(QStringLiteral("  "));
        QVERIFY(!composer->canSend());
    }

    // An image keeps a small copy, not its bytes, once decoded; an unreadable one stays, without.
    void imageAttachmentThumbnails()
    {
        // Scaled by 0.15 this becomes 240 by 180, so the expected thumbnail also proves that the
        // 4:3 shape is kept.
        QImage big(1600, 1200, QImage::Format_RGB32);
        big.fill(Qt::red);
        const QString photo = dir->path() + QStringLiteral("/photo.png");
        QVERIFY(big.save(photo));
        // The file holds no picture data, so its type "image" below cannot come from the content.
        const QString broken = file(QStringLiteral("broken.jpg"), 100);
        // Has to exist before the files are added, or an early decode could be missed.
        QSignalSpy decoded(composer.get(), &ChatComposer::thumbnailDecoded);
        composer->addFileToPreview(photo, QStringLiteral("photo.png"), QFileInfo(photo).size());
        composer->addFileToPreview(broken, QStringLiteral("broken.jpg"), 100);
        // A failed decode is signalled too, hence two signals for one good picture. Waiting for
        // both means that it does not matter which decode ends first.
        QTRY_COMPARE_WITH_TIMEOUT(decoded.size(), 2, 30000);
        const AttachmentRecord a = composer->attachments().at(0);
        QCOMPARE(a.type, QStringLiteral("image"));
        QCOMPARE(a.thumbnail.size(), QSize(240, 180));
        const AttachmentRecord b = composer->attachments().at(1);
        QCOMPARE(b.type, QStringLiteral("image"));
        QVERIFY(b.thumbnail.isNull());
    }

    // The rows sit on the unit borders: 1023 is the last plain byte count and has no decimal, 1024
    // is the first with one. 1572864 is 1.5 times 1048576.
    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("1,023") << qint64(1023) << "1023 B";
        QTest::newRow("1,024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1,048,576") << qint64(1048576) << "1.0 MB";
        QTest::newRow("1,073,741,824") << qint64(1073741824) << "1.0 GB";
        QTest::newRow("1.5 MB") << qint64(1572864) << "1.5 MB";
    }

    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(TransferTexts::formatBytes(bytes), text);
    }

    // Speeds are given in KB/s, so 2560.0 becomes 2560 / 1024 = 2.5 MB/s. Remaining times are cut
    // down, not rounded: 3661 s is one hour, one minute and a second that is dropped.
    void speedAndRemainingTime_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("speedText");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("etaText");
        QTest::newRow("en 59") << "en" << 1024.0 << "1.0 MB/s" << qint64(59) << "59s";
        // The unit is chosen before rounding: 1023.96 is below 1024 and stays in KB/s, although
        // one decimal turns it into 1024.0.
        QTest::newRow("en 60") << "en" << 1023.96 << "1024.0 KB/s" << qint64(60) << "1m";
        // 3599 s is 59 minutes and 59 seconds; rounding up would give 60m, a value that the hour
        // form should take over.
        QTest::newRow("en 3599") << "en" << 0.5 << "0.5 KB/s" << qint64(3599) << "59m";
        // From one hour on the minutes are shown even when they are 0.
        QTest::newRow("en 3600") << "en" << 2560.0 << "2.5 MB/s" << qint64(3600) << "1h 0m";
        QTest::newRow("zh 59") << "zh" << 100.0 << "100.0 KB/s" << qint64(59) << "59秒";
        QTest::newRow("zh 60") << "zh_CN" << 100.0 << "100.0 KB/s" << qint64(60) << "1分钟";
        QTest::newRow("zh 3661") << "zh_Hant" << 100.0 << "100.0 KB/s" << qint64(3661) << "1小时1分钟";
    }

    void speedAndRemainingTime()
    {
        QFETCH(QString, table);
        QFETCH(double, speed);
        QFETCH(QString, speedText);
        QFETCH(qint64, seconds);
        QFETCH(QString, etaText);
        // The texts come from the current table, not from an argument, so it has to be set before
        // the formatting calls. It is set back to English below for the slots that follow.
        AppLocalizations::setCurrent(AppLocalizations::load(table));
        QCOMPARE(TransferTexts::formatTransferSpeed(speed), speedText);
        QCOMPARE(TransferTexts::formatETA(seconds), etaText);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }

    // What Ctrl+V takes from the clipboard, in the order of the strategies.
    void paste_data()
    {
        // Selects the case in paste() that fills the clipboard, so the numbers here and there have
        // to stay in step.
        QTest::addColumn<int>("setup");
        QTest::addColumn<QStringList>("attached");
        QTest::addColumn<QString>("text"); // the composer's text afterwards; it held "hi "
        QTest::addColumn<QStringList>("notices");
        const QStringList none;
        // The clipboard also holds a folder and a web address; both are dropped without a notice.
        QTest::newRow("URL list") << 0 << QStringList{"a.txt", "b.txt"} << "hi " << none;
        QTest::newRow("file manager list") << 1 << QStringList{"b.txt"} << "hi " << none;
        QTest::newRow("a path as text") << 2 << QStringList{"a.txt"} << "hi " << none;
        QTest::newRow("file:// and a path") << 3 << QStringList{"my file.txt"} << "hi " << none;
        // The text is taken literally, and no file is called "my%20file.txt", so all of it ends up
        // as text. DIR stands for the temporary directory and is filled in by paste().
        QTest::newRow("%20 is not decoded") << 4 << none << "hi file://DIR/my%20file.txt" << none;
        // One real file among the lines is enough to treat the text as a file list: the lines that
        // name no file are dropped, not inserted.
        QTest::newRow("lines with some paths") << 5 << QStringList{"a.txt", "b.txt"} << "hi " << none;
        QTest::newRow("plain text, trimmed") << 6 << none << "hi world" << none;
        // The path exists, but only files can be attached, so it is handled like any other text.
        QTest::newRow("a folder's path is text") << 7 << none << "hi DIR" << none;
        QTest::newRow("nothing") << 8 << none << "hi " << QStringList{"剪贴板中没有可粘贴的内容"};
    }

    void paste()
    {
        QFETCH(int, setup);
        QFETCH(QStringList, attached);
        QFETCH(QString, text);
        // This local hides the member of the same name; what the intake reported is read through
        // noticeTexts().
        QFETCH(QStringList, notices);
        const QString a = file(QStringLiteral("a.txt"));
        const QString b = file(QStringLiteral("b.txt"));
        // A real space in the name: case 3 has to find this file, and case 4, which spells the
        // space as %20, must not.
        const QString spaced = file(QStringLiteral("my file.txt"));
        auto data = std::make_unique<QMimeData>();
        switch (setup) {
        case 0:
            data->setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(dir->path()), QUrl(QStringLiteral("https://x.org/c")),
                           QUrl::fromLocalFile(b)});
            break;
        // In this format the first line names the operation and the encoded URLs follow, so "copy"
        // must not be taken for a file.
        case 1: data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + QUrl::fromLocalFile(b).toEncoded()); break;
        case 2: data->setText(QStringLiteral("  ") + a + QStringLiteral("\n")); break;
        case 3: data->setText(QStringLiteral("file://") + spaced); break;
        case 4: data->setText(QStringLiteral("file://") + dir->path() + QStringLiteral("/my%20file.txt")); break;
        // Blanks are trimmed per line, as b is found despite the spaces around it.
        // "/nowhere/x.txt" looks like a path but does not exist, so it is left out.
        case 5: data->setText(a + QStringLiteral("\nnot a path\n/nowhere/x.txt\n  ") + b + QStringLiteral("  ")); break;
        case 6: data->setText(QStringLiteral("  world \n")); break;
        case 7: data->setText(dir->path()); break;
        // The clipboard is there but holds no format at all, unlike the null clipboard in
        // pasteWithoutAClipboard().
        case 8: break;
        }
        clipboard.data = std::move(data);
        // Text already typed has to survive: pasting "  world \n" gives "hi world", with the
        // pasted part trimmed and the typed blank kept.
        composer->setText(QStringLiteral("hi "));
        run(intake->handlePasteFiles());
        QCOMPARE(names(*composer), attached);
        // replace() changes the string it is called on, so it works on a copy of the fetched text.
        QCOMPARE(composer->text(), QString(text).replace(QStringLiteral("DIR"), dir->path()));
        QCOMPARE(noticeTexts(), notices);
        QVERIFY(sent.isEmpty()); // pasted files wait for the next send
    }

    // Without a clipboard there is nothing to paste, and it says so.
    void pasteWithoutAClipboard()
    {
        // A second intake on the same composer and notice list; only the clipboard is missing.
        AttachmentIntake bare(*composer, nullptr, [this](const ChatNotice &n) { notices << n; });
        composer->setText(QStringLiteral("hi "));
        run(bare.handlePasteFiles());
        QVERIFY(bare.getClipboardFiles().isEmpty());
        QVERIFY(composer->attachments().isEmpty());
        QCOMPARE(composer->text(), QStringLiteral("hi "));
        QCOMPARE(noticeTexts(), QStringList{QStringLiteral("剪贴板中没有可粘贴的内容")});
    }

    // Small, over 25 MiB, small: the first and the third wait, one notice for the second.
    void dropOfThreeWithOneTooLarge()
    {
        // 25 * 1048576 + 1, a single byte over the limit.
        const QString big = file(QStringLiteral("big.bin"), 26214401);
        // The folder in the list is skipped silently, so the one notice counted below belongs to
        // the large file.
        run(intake->handleDroppedFiles({file(QStringLiteral("one.txt")), big, dir->path(), file(QStringLiteral("three.txt"))}));
        QCOMPARE(names(*composer), (QStringList{"one.txt", "three.txt"}));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().text, AppLocalizations::of().fileTooLarge(QStringLiteral("big.bin"), QStringLiteral("25.0")));
        QCOMPARE(notices.first().kind, ChatNotice::Kind::warning);
    }

    // The green notice follows only a photo that was really sent.
    void photoSentOnlyAfterASentPhoto_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("cameraError");
        QTest::addColumn<QStringList>("notices");
        QTest::newRow("sent") << int(FileSendOutcome::sent) << QString() << QStringList{"Photo sent successfully"};
        QTest::newRow("send failed") << int(FileSendOutcome::failed) << QString() << QStringList{};
        // The send outcome is irrelevant in this row, because the camera throws before there is
        // anything to send. The error's own text is shown behind a fixed prefix.
        QTest::newRow("no camera") << int(FileSendOutcome::sent) << QStringLiteral("没有可用的相机")
                                   << QStringList{"Failed to take photo: Exception: 没有可用的相机"};
    }

    void photoSentOnlyAfterASentPhoto()
    {
        QFETCH(int, outcome);
        QFETCH(QString, cameraError);
        QFETCH(QStringList, notices);
        FakeCamera camera;
        const QString photo = file(QStringLiteral("IMG_1.jpg"), 2000);
        camera.photo = photo;
        camera.error = cameraError;
        // The intake gets a plain pointer to a local object, so takePhoto() has to be finished
        // before this slot returns; run() sees to that.
        intake->setPhotoCapture(&camera);
        sendOutcome = static_cast<FileSendOutcome>(outcome);
        run(intake->takePhoto());
        QCOMPARE(noticeTexts(), notices);
        // A failed send is still one call of the send function; only a camera error prevents the
        // call.
        QCOMPARE(sent.size(), cameraError.isEmpty() ? 1 : 0);
        if (!sent.isEmpty())
            QCOMPARE(sent.first(), photo + QStringLiteral("|IMG_1.jpg"));
    }

    // A picked file goes at once; a cancel does nothing; one too large is refused for 3 s.
    void pickedFiles()
    {
        FakePicker picker;
        intake->setFilePicker(&picker);
        // The picker's answer is still empty here, which is the cancelled dialog.
        run(intake->selectFile(FilePicker::Kind::audio));
        QVERIFY(sent.isEmpty() && notices.isEmpty());
        picker.answer = FilePicker::PickedFile{file(QStringLiteral("x.bin"), 26214401), QStringLiteral("x.bin")};
        run(intake->selectFile(FilePicker::Kind::any));
        QCOMPARE(noticeTexts(), QStringList{AppLocalizations::of().fileTooLarge(QStringLiteral("x.bin"), QStringLiteral("25.0"))});
        // first() is valid because the comparison before it has established that there is exactly
        // one notice.
        QCOMPARE(notices.first().duration, std::chrono::milliseconds(3000));
        picker.answer = FilePicker::PickedFile{file(QStringLiteral("song.mp3")), QStringLiteral("Song.mp3")};
        run(intake->selectFile(FilePicker::Kind::audio));
        // The single entry also proves that x.bin was never sent. The name keeps the picker's
        // capital S, so it is not derived from the path.
        QCOMPARE(sent, QStringList{dir->path() + QStringLiteral("/song.mp3|Song.mp3")});
        QVERIFY(composer->attachments().isEmpty());
        QCOMPARE(FilePicker::nameFilter(FilePicker::Kind::image, QStringLiteral("Pics")),
                 QStringLiteral("Pics (*.jpg *.jpeg *.png *.gif *.bmp *.webp)"));
        QVERIFY(FilePicker::extensions(FilePicker::Kind::audio).contains(QStringLiteral("wma")));
    }
};

// Starts only a core application. QImage works with that, while widgets or the system clipboard
// would need more, which is why the clipboard here is a fake.
QTEST_GUILESS_MAIN(TestComposerIntake)
#include "test_composer_intake.moc"
