// The composer strip and the transfer card as widgets: keys, the attachment
// area, the send button's look, the card's texts and the cancel dialog.
#include <QtTest>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QTemporaryDir>

#include "chat/chat_composer.h"
#include "chat_screen/chat_composer_widget.h"
#include "chat_screen/file_options_sheet.h"
#include "chat_screen/transfer_progress_card.h"
#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "utils/time_scale.h"
#include "widgets/navigator.h"

namespace {
// Writes a picture of the widget only if the environment variable names a folder, which must
// already exist because save() does not create it. Pending events are processed either way, so a
// test runs through the same steps with and without pictures.
void shoot(QWidget *w, const QString &name)
{
    const QByteArray folder = qgetenv("PARVELA_SHOTS");
    QCoreApplication::processEvents();
    if (!folder.isEmpty())
        w->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
}
} // namespace

// The directory is shared by all tests of the class, unlike the composers and widgets, which each
// test builds for itself. Reusing a file name overwrites the earlier file.
class TestComposerWidgets : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    // Writes 3000 bytes, the size the tests pass to addFileToPreview(). The data is flushed when f
    // is destroyed, before the caller can use the path.
    QString file(const QString &name)
    {
        QFile f(dir.path() + QLatin1Char('/') + name);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(3000, 'x'));
        return f.fileName();
    }

private Q_SLOTS:
    // Both settings hold for the whole process, so they are made once, before the first widget is
    // built.
    void initTestCase()
    {
        TimeScale::setScaleForTesting(0.01);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }

    // Enter sends and inserts nothing; Shift+Enter breaks the line; an input method's commit never sends.
    void keys_data()
    {
        // The column sends is the expected number of sendRequested signals. keys() types "ab"
        // first in every row except the two Enter rows.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("sends");
        // The widget asks for a send even with nothing typed; it does not check canSend() before
        // emitting the signal.
        QTest::newRow("Enter, empty") << "enter" << QString() << 1;
        QTest::newRow("keypad Enter") << "keypad" << QString() << 1;
        QTest::newRow("Shift+Enter") << "shift" << QStringLiteral("ab\n") << 0;
        QTest::newRow("input method commit") << "ime" << QStringLiteral("ab你好") << 0;
        // The clipboard holds "junk", so an unchanged "ab" shows that the field did not paste by
        // itself but left it to whoever receives pasteRequested.
        QTest::newRow("paste key") << "paste" << QStringLiteral("ab") << 0;
    }

    void keys()
    {
        QFETCH(QString, input);
        QFETCH(QString, text);
        QFETCH(int, sends);
        ChatComposer composer;
        ChatComposerWidget widget(composer);
        widget.show();
        QSignalSpy send(&widget, &ChatComposerWidget::sendRequested);
        QSignalSpy paste(&widget, &ChatComposerWidget::pasteRequested);
        ComposerTextField *field = widget.field();
        if (input != QLatin1String("enter") && input != QLatin1String("keypad"))
            QTest::keyClicks(field, QStringLiteral("ab"));
        // The main Enter key and the one on the keypad have different key codes, so each needs its
        // own row.
        if (input == QLatin1String("enter"))
            QTest::keyClick(field, Qt::Key_Return);
        else if (input == QLatin1String("keypad"))
            QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
        else if (input == QLatin1String("shift"))
            QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        else if (input == QLatin1String("ime")) {
            // An input method first shows provisional text and then commits the final one. "ni" is
            // only such a preview and must not be left in the text once the commit arrives.
            QInputMethodEvent preedit(QStringLiteral("ni"), {});
            QCoreApplication::sendEvent(field, &preedit);
            QInputMethodEvent commit;
            commit.setCommitString(QStringLiteral("你好"));
            QCoreApplication::sendEvent(field, &commit);
        } else {
            QGuiApplication::clipboard()->setText(QStringLiteral("junk"));
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(paste.size(), 1);
        }
        QCOMPARE(field->toPlainText(), text);
        // The field and the model are compared separately, because typing has to reach the
        // composer as well as the screen.
        QCOMPARE(composer.text(), text);
        QCOMPARE(send.size(), sends);
    }

    // Two files dropped together, one ✕: the other stays; the area's close keeps the text.
    void attachmentArea()
    {
        // Declared before the widget that refers to it, so that the widget is destroyed first. The
        // other tests keep the same order.
        ChatComposer composer;
        ChatComposerWidget widget(composer);
        widget.resize(640, 200);
        widget.show();
        QTest::keyClicks(widget.field(), QStringLiteral("caption"));
        // White is the look of a button with something to send; memoryModeLook() shows the accent
        // colour for an empty composer. The change may take a moment, hence the retry.
        QTRY_COMPARE(widget.sendButton()->glyphColour(), QColor(Qt::white));
        // The files go straight into the model, and the checks that follow do not wait, so the
        // area has to follow the model's signals at once.
        composer.addFileToPreview(file(QStringLiteral("a.pdf")), QStringLiteral("a.pdf"), 3000);
        composer.addFileToPreview(file(QStringLiteral("b.mp4")), QStringLiteral("b.mp4"), 3000);
        AttachmentArea *area = widget.attachmentArea();
        QVERIFY(area->isVisible());
        QCOMPARE(area->header()->text(), QStringLiteral("待发送文件 (2)"));
        QCOMPARE(widget.field()->placeholderText(), QStringLiteral("Add description"));
        shoot(&widget, QStringLiteral("composer_attachments"));
        // The pointers are only good until a file is removed, so the area is asked again for its
        // tiles after the click.
        QList<AttachmentTile *> tiles = area->tiles();
        QCOMPARE(tiles.size(), 2);
        QCOMPARE(AttachmentTile::iconFor(QStringLiteral("video")), AppIcon::videocam);
        QTest::mouseClick(tiles.first()->removeButton(), Qt::LeftButton);
        QTRY_COMPARE(composer.attachments().size(), 1);
        QCOMPARE(composer.attachments().first().name, QStringLiteral("b.mp4"));
        QTRY_COMPARE(area->tiles().size(), 1);
        // With this file the list has two entries again, which shows that closing the area removes
        // all of them and not just one.
        composer.addFileToPreview(file(QStringLiteral("c.txt")), QStringLiteral("c.txt"), 3000);
        QTest::mouseClick(area->closeButton(), Qt::LeftButton);
        QVERIFY(composer.attachments().isEmpty());
        QVERIFY(!area->isVisible());
        QCOMPARE(widget.field()->toPlainText(), QStringLiteral("caption"));
    }

    // A picture's tile shows the image icon at once and the picture once it is
    // decoded, the same tile redrawn (a ✕ being pressed stays); the others keep their icons.
    void pictureTileFillsIn()
    {
        QImage picture(400, 200, QImage::Format_RGB32);
        picture.fill(Qt::green);
        const QString path = dir.path() + QStringLiteral("/green.png");
        QVERIFY(picture.save(path));
        ChatComposer composer;
        ChatComposerWidget widget(composer);
        widget.resize(640, 200);
        widget.show();
        // Connected before the picture is added, so that the signal cannot be missed.
        QSignalSpy decoded(&composer, &ChatComposer::thumbnailDecoded);
        composer.addFileToPreview(path, QStringLiteral("green.png"), QFileInfo(path).size());
        composer.addFileToPreview(file(QStringLiteral("a.pdf")), QStringLiteral("a.pdf"), 3000);
        const QList<AttachmentTile *> tiles = widget.attachmentArea()->tiles();
        QCOMPARE(tiles.size(), 2);
        // The test has not returned to the event loop since adding the picture, so no decoded
        // result can have been delivered yet.
        QVERIFY(!tiles.first()->showsPicture());
        QVERIFY(decoded.wait(30000));
        // Compares pointers: a rebuilt tile would fail here even if it looked the same, and a
        // button held down on the old one would be lost.
        QCOMPARE(widget.attachmentArea()->tiles(), tiles);
        QVERIFY(tiles.first()->showsPicture());
        QVERIFY(!tiles.last()->showsPicture());
        const QImage shot = tiles.first()->grab().toImage();
        // The point has to lie inside the drawn picture, so a change to the tile's layout may
        // require another one. The colour is exact because the picture is a single flat green.
        QCOMPARE(shot.pixelColor(50, 18), QColor(Qt::green));
        shoot(&widget, QStringLiteral("composer_picture"));
    }

    // Memory mode tints the strip red and fills the switch; an empty composer's send button is pale.
    void memoryModeLook()
    {
        ChatComposer composer;
        ChatComposerWidget widget(composer);
        widget.resize(640, 80);
        widget.show();
        // With nothing to send, the glyph itself carries the normal accent colour instead of
        // white.
        const QColor accent = ChatComposerWidget::accentFor(false);
        QCOMPARE(widget.sendButton()->glyphColour(), accent);
        QCOMPARE(widget.memoryButton()->glyph(), AppIcon::memory);
        // The click goes through the widget, and the model is checked first: the button's new look
        // has to follow from the composer's state.
        QTest::mouseClick(widget.memoryButton(), Qt::LeftButton);
        QVERIFY(composer.memoryMode());
        QCOMPARE(widget.memoryButton()->glyph(), AppIcon::memoryFilled);
        QCOMPARE(widget.memoryButton()->ground(), ChatComposerWidget::accentFor(true));
        QCOMPARE(widget.field()->placeholderText(),
                 QStringLiteral("Input memory message, paste screenshot, or drag file here"));
        shoot(&widget, QStringLiteral("composer_memory"));
    }

    // A field too narrow for its hint cuts it on one line rather than showing
    // half a second line; widened, it shows the whole hint again.
    void hintFitsTheField()
    {
        ChatComposer composer;
        ChatComposerWidget widget(composer);
        widget.resize(360, 80);
        widget.show();
        // The hint is cut to the field's real width, which is settled only once the window has
        // been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        // The model keeps the full hint; only the field's placeholder is shortened.
        const QString whole = composer.hintText();
        // U+2026 is the ellipsis put in place of the part that was cut off.
        QTRY_VERIFY(widget.field()->placeholderText().endsWith(QChar(0x2026)));
        const QString shown = widget.field()->placeholderText();
        // Without the ellipsis the rest has to be the beginning of the hint, so the cut is at the
        // end and not in the middle.
        QVERIFY(whole.startsWith(shown.chopped(1)));
        // The wide field has to start again from the model's hint, since the cut text no longer
        // contains the missing words.
        widget.resize(1200, 80);
        QTRY_COMPARE(widget.field()->placeholderText(), whole);
    }

    // Under the application's style sheet, the field still shows its hint and
    // a typed line, focused or not.
    void fieldShowsItsLineUnderTheAppStyle()
    {
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        AppTheme::applyLightTheme(*app);
        // The style sheet applies to the whole application. The guard removes it on every way out,
        // including the early return of a failed check, so later tests are not affected.
        const auto plain = qScopeGuard([app] { app->setStyleSheet(QString()); });
        ChatComposer composer;
        ChatComposerWidget widget(composer);
        widget.resize(640, 80);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        ComposerTextField *field = widget.field();
        // Padding from the style sheet takes height away from the viewport, so the font's line
        // height is the least that must remain.
        const int line = field->fontMetrics().lineSpacing();
        QVERIFY2(field->viewport()->height() >= line, qPrintable(QString::number(field->viewport()->height())));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("visible"));
        // Measured again because a style sheet can give a focused field other borders or padding.
        QVERIFY(field->viewport()->height() >= line);
        // Given in viewport coordinates, so it can be compared with the viewport's rectangle
        // directly. A line scrolled partly out of view would fail even if the viewport is high
        // enough.
        const QRect cursor = field->cursorRect();
        QVERIFY2(field->viewport()->rect().contains(cursor),
                 qPrintable(QStringLiteral("cursor %1,%2 %3x%4 in a viewport %5 high")
                                .arg(cursor.x()).arg(cursor.y()).arg(cursor.width()).arg(cursor.height())
                                .arg(field->viewport()->height())));
        shoot(&widget, QStringLiteral("composer_app_style"));
    }

    // All rows use 90 seconds remaining, which is shown as 1m. Percentages are cut, not rounded,
    // so 0.999 is 99% and a running transfer does not claim 100%.
    void progressCardTexts_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("withSize");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<QString>("speedText");
        // 0.999 * 1048576 is about 1047527 bytes, and divided by 1024 that is 1022.98, shown as
        // 1023.0 KB.
        QTest::newRow("0.999") << 0.999 << 2048.0 << true << "99%" << "1023.0 KB / 1.0 MB" << "2.0 MB/s • 1m";
        // The remaining time is still 90 seconds here, but without any speed it is hidden as well.
        QTest::newRow("speed 0 hides speed and time") << 0.5 << 0.0 << true << "50%" << "512.0 KB / 1.0 MB" << "";
        // A missing size empties only the byte text; percentage, speed and time do not depend on
        // it.
        QTest::newRow("no size") << 0.25 << 10.0 << false << "25%" << "" << "10.0 KB/s • 1m";
    }

    void progressCardTexts()
    {
        QFETCH(double, progress);
        QFETCH(double, speed);
        QFETCH(bool, withSize);
        QFETCH(QString, percent);
        QFETCH(QString, bytes);
        QFETCH(QString, speedText);
        // The values are matched to the members by position, so reordering the members of
        // TransferProgress means reordering them here.
        TransferProgress values{qint64(90), QStringLiteral("holiday video.mp4"),
                                withSize ? std::optional<qint64>(1048576) : std::nullopt, true,
                                QStringLiteral("temp_file_1"), progress, speed};
        TransferProgressCard card(values);
        card.show();
        QCOMPARE(card.percentText(), percent);
        QCOMPARE(card.bytesText(), bytes);
        QCOMPARE(card.speedText(), speedText);
        // The whole transfer makes two turns: a progress of 0.25 stands at half a turn.
        QCOMPARE(card.turns(), progress * 2);
        if (progress == 0.999)
            shoot(&card, QStringLiteral("progress_card"));
        QSignalSpy cancel(&card, &TransferProgressCard::cancelRequested);
        QTest::mouseClick(card.cancelButton(), Qt::LeftButton);
        QCOMPARE(cancel.size(), 1);
        // The signal has to name the transfer, since the receiver cannot tell from a click alone
        // which one to cancel.
        QCOMPARE(cancel.first().at(0).toString(), QStringLiteral("temp_file_1"));
        QCOMPARE(cancel.first().at(1).toBool(), true);
    }

    // A card closes the sheet first and then runs its option; memory mode turns the cards red.
    void optionsSheet()
    {
        Navigator navigator;
        navigator.resize(600, 500);
        auto *page = new QWidget;
        navigator.push(page);
        navigator.show();
        QList<FileOptionsSheet::Option> picked;
        // Starts as true, so the final check can pass only if the callback really ran and found no
        // dialog open.
        bool openWhenPicked = true;
        FileOptionsSheet::show(page, true, [&](FileOptionsSheet::Option option) {
            picked << option;
            openWhenPicked = !navigator.dialogs().isEmpty();
        });
        QCOMPARE(navigator.dialogs().size(), 1);
        auto *sheet = navigator.dialogs().last()->content()->findChild<FileOptionsSheet *>();
        QVERIFY(sheet);
        QCOMPARE(sheet->cards().size(), 5);
        QCoreApplication::processEvents();
        shoot(&navigator, QStringLiteral("options_sheet"));
        // Relies on the order of the cards: the second one is the image option.
        QTest::mouseClick(sheet->cards().at(1), Qt::LeftButton);
        // The option runs only after the sheet has closed, so the result is waited for and not
        // read straight after the click.
        QTRY_COMPARE(picked, QList<FileOptionsSheet::Option>{FileOptionsSheet::Option::image});
        QVERIFY(!openWhenPicked);
    }

    // A dismissed cancel dialog changes nothing; a confirm runs the cancel.
    void cancelDialog()
    {
        Navigator navigator;
        navigator.resize(600, 500);
        auto *page = new QWidget;
        navigator.push(page);
        navigator.show();
        int performed = 0;
        confirmCancelTransfer(page, true, [&] { ++performed; });
        QCOMPARE(navigator.dialogs().size(), 1);
        // Closing without a value counts as dismissing the dialog; close(true) further down is the
        // confirmation.
        navigator.dialogs().last()->close();
        QTRY_VERIFY(navigator.dialogs().isEmpty());
        // One more round of events gives a late callback the chance to run, so that the 0 is not
        // just read too early.
        QCoreApplication::processEvents();
        QCOMPARE(performed, 0);
        confirmCancelTransfer(page, false, [&] { ++performed; });
        QCOMPARE(navigator.dialogs().size(), 1);
        navigator.dialogs().last()->close(true);
        // The counter is not reset in between, so exactly 1 also shows that the dismissed dialog
        // did not run its callback afterwards.
        QTRY_COMPARE(performed, 1);
    }
};

// Widgets need a full QApplication, which fieldShowsItsLineUnderTheAppStyle() also casts to.
QTEST_MAIN(TestComposerWidgets)
#include "test_composer_widgets.moc"
