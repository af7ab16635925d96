/*
 * Tests message filtering at two levels: MessageFilter as a plain value, which matches messages
 * and converts to and from parameters, and MessageFilterWidget, a panel that edits a filter of its
 * own and reports it through callbacks. The value tests feed in JSON messages built by one helper.
 * The panel tests work the chips, field and buttons, then compare the panel's filter with what its
 * controls show. The texts are process-wide state, so the suite starts on English, and a test that
 * runs once per text table switches tables through a scope object. The layout tests measure real
 * pixels, so they wait for the window and let events run before reading sizes.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "chat/message_filter.h"
#include "chat_screen/message_filter_widget.h"
#include "l10n/app_localizations.h"

namespace {

// Keeps an absent kind apart from a null one: the default Undefined leaves "fileType" out, while
// QJsonValue::Null is stored as a JSON null and an empty string as an empty string. The rows of
// matches_data() depend on that difference.
QJsonObject message(const QString &text, const QJsonValue &fileType = QJsonValue::Undefined,
                    const QString &fileName = QString())
{
    QJsonObject m{{QStringLiteral("id"), QStringLiteral("m")}, {QStringLiteral("text"), text}};
    if (!fileType.isUndefined())
        m.insert(QStringLiteral("fileType"), fileType);
    // isNull, not isEmpty: a default QString() leaves the key out, but an empty, non-null name
    // would still be stored.
    if (!fileName.isNull())
        m.insert(QStringLiteral("fileName"), fileName);
    return m;
}

// How wide a chip's label is drawn: the columns of its middle rows that
// hold the label's ink (white on a selected chip, the accent on the others).
int inkWidth(QPushButton *chip)
{
    // The picture is in device pixels, so a result compares with another inkWidth() of the same
    // chip, but not with a widget width where the pixel ratio is not 1.
    const QImage image = chip->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const bool selected = chip->isChecked();
    // Start values for a picture without ink: first stays at the width and last at -1, so an 80 px
    // picture gives -1 - 80 + 1 = -80. Callers must take a result of 0 or less as nothing drawn.
    int first = image.width();
    int last = -1;
    // Five rows around the middle, rows 14 to 18 of a picture 32 high. The picture needs at least
    // 5 rows, or pixel() is asked for a row outside it.
    for (int y = image.height() / 2 - 2; y <= image.height() / 2 + 2; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            // On a selected chip all three channels must be above 225, so only near-white counts.
            // Otherwise a green value below 140 marks the ink against a light ground. Blended edge
            // pixels can fall on either side of these limits.
            const bool ink = c.alpha() > 200 && (selected ? std::min({c.red(), c.green(), c.blue()}) > 225
                                                          : c.green() < 140);
            if (ink) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    // Counts the span, gaps between letters included: ink from column 10 to column 49 gives 40.
    return last - first + 1;
}

// One row per text table.
void eachTable()
{
    // The column name must stay "table", because the tests fetch it under that name. The table's
    // name also serves as the row's name, so a failure tells which table it was.
    QTest::addColumn<QString>("table");
    for (const QString &table : AppLocalizations::tableNames())
        QTest::newRow(qPrintable(table)) << table;
}

// The texts of a table while it lives, English again after.
struct TableInUse
{
    // Declare it before the panel: the panel is then built with this table in force and destroyed
    // before English comes back. The destructor loads English whatever was set before, so two of
    // these do not nest.
    explicit TableInUse(const QString &table) { AppLocalizations::setCurrent(AppLocalizations::load(table)); }
    ~TableInUse() { AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en"))); }
};

} // namespace

// QtTest runs the private slots in the order they are declared, on one object. A slot whose name
// ends in _data is not a test; it supplies the rows for the slot it is named after, which runs
// once per row.
class TestMessageFilter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en"))); }

    void matches_data()
    {
        // The type is the filter's index, cast to MessageFilterType in matches(): 0 all, 1 text, 2
        // image, 3 video, 4 document.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<bool>("expected");

        // Empty text and a fixed file name, used with an empty keyword, so that the kind alone
        // decides these rows.
        const auto doc = [](const QJsonValue &fileType) { return message(QString(), fileType, QStringLiteral("f")); };
        // Document takes the kinds that are present but are neither image nor video: "audio",
        // "other" and even the empty string.
        QTest::newRow("audio is a document") << 4 << QString() << doc(QStringLiteral("audio")) << true;
        QTest::newRow("other is a document") << 4 << QString() << doc(QStringLiteral("other")) << true;
        QTest::newRow("empty kind is a document") << 4 << QString() << doc(QString()) << true;
        // Kinds are compared with their case: "IMAGE" is not "image", so it falls to document, as
        // the next row expects.
        QTest::newRow("IMAGE is a document, not an image") << 2 << QString() << doc(QStringLiteral("IMAGE")) << false;
        QTest::newRow("IMAGE under document") << 4 << QString() << doc(QStringLiteral("IMAGE")) << true;
        // A null kind counts like a missing one, unlike the empty string above, which makes a
        // document.
        QTest::newRow("null kind is text") << 1 << QString() << message(QStringLiteral("hi"), QJsonValue::Null)
                                           << true;
        QTest::newRow("text is not an image") << 2 << QString() << message(QStringLiteral("hi")) << false;
        // Fits a search in the text, one space and the name joined together: with both empty the
        // joined string is " ", which contains the keyword.
        QTest::newRow("one space matches all") << 0 << QStringLiteral(" ") << message(QString()) << true;
        // Neither part holds the keyword alone. Joined they read "the report final.pdf", which
        // contains "report final".
        QTest::newRow("across text and name")
            << 0 << QStringLiteral("report final")
            << message(QStringLiteral("the report"), QStringLiteral("document"), QStringLiteral("final.pdf")) << true;
        // The text is empty, so only the file name can match the keyword here.
        QTest::newRow("keyword ignores case")
            << 3 << QStringLiteral(".MP4") << message(QString(), QStringLiteral("video"), QStringLiteral("clip.mp4"))
            << true;
        // Trimmed, the keyword would match. Kept as " hi " it does not, because nothing stands
        // before "hi".
        QTest::newRow("keyword not trimmed") << 0 << QStringLiteral(" hi ") << message(QStringLiteral("hi")) << false;
        // The keyword matches, but the message has no kind and so is text, not an image.
        QTest::newRow("kind and keyword both needed")
            << 2 << QStringLiteral("cat") << message(QStringLiteral("cat")) << false;
    }
    void matches()
    {
        QFETCH(int, type);
        QFETCH(QString, keyword);
        // This local hides the message() helper for the rest of the body.
        QFETCH(QJsonObject, message);
        QFETCH(bool, expected);
        QCOMPARE(MessageFilter(static_cast<MessageFilterType>(type), keyword).matchesMessage(message), expected);
    }

    void paramsRoundTrip_data()
    {
        // The first column is the input; the other two are what the filter made from it must hold.
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("keyword");
        QTest::newRow("empty") << QJsonObject() << 0 << QString();
        QTest::newRow("image with keyword")
            << QJsonObject{{QStringLiteral("type"), 2}, {QStringLiteral("searchKeyword"), QStringLiteral("x")}} << 2
            << QStringLiteral("x");
        // Parameters from an older or broken store never throw: a bad index means all.
        QTest::newRow("out of range") << QJsonObject{{QStringLiteral("type"), 7}} << 0 << QString();
        QTest::newRow("negative") << QJsonObject{{QStringLiteral("type"), -1}} << 0 << QString();
        // The text "2" is not read as the number 2, which would mean image; it falls back to 0
        // like an index out of range.
        QTest::newRow("text index") << QJsonObject{{QStringLiteral("type"), QStringLiteral("2")}} << 0 << QString();
    }
    void paramsRoundTrip()
    {
        QFETCH(QJsonObject, params);
        QFETCH(int, type);
        QFETCH(QString, keyword);
        const MessageFilter filter = MessageFilter::fromParams(params);
        QCOMPARE(static_cast<int>(filter.type()), type);
        QCOMPARE(filter.searchKeyword(), keyword);
        // Compares filters, not parameter objects, because bad input is not given back: {"type":
        // 7} becomes 0 and is written out as 0.
        QCOMPARE(MessageFilter::fromParams(filter.toParams()), filter);
        // toInt() gives 0 for a JSON string, so the row with type 2 also proves that the index is
        // written as a number.
        QCOMPARE(filter.toParams().value(QStringLiteral("type")).toInt(), type);
    }

    void copyWithKeepsWhatIsNotGiven()
    {
        const MessageFilter filter(MessageFilterType::video, QStringLiteral("a"));
        QCOMPARE(filter.copyWith(MessageFilterType::image), MessageFilter(MessageFilterType::image, QStringLiteral("a")));
        // std::nullopt means "not given" and keeps the video type, while an empty QString is a
        // given value and clears the keyword.
        QCOMPARE(filter.copyWith(std::nullopt, QString()), MessageFilter(MessageFilterType::video, QString()));
        QVERIFY(!MessageFilter().hasActiveFilters());
        QVERIFY(!MessageFilter::current(QJsonObject()).hasActiveFilters());
        QVERIFY(!MessageFilter::current(std::nullopt).hasActiveFilters());
    }

    void applyKeepsOrder()
    {
        // "b cat" stands before "a cat", so a result sorted by text would fail the checks below.
        const QList<QJsonObject> list{message(QStringLiteral("b cat")), message(QStringLiteral("dog")),
                                      message(QStringLiteral("a cat"))};
        const QList<QJsonObject> result = MessageFilter(MessageFilterType::all, QStringLiteral("cat")).apply(list);
        QCOMPARE(result.size(), 2);
        QCOMPARE(result[0].value(QStringLiteral("text")).toString(), QStringLiteral("b cat"));
        QCOMPARE(result[1].value(QStringLiteral("text")).toString(), QStringLiteral("a cat"));
        QCOMPARE(MessageFilter().apply(list), list);
    }

    void panelConfirmAndCancel()
    {
        // The callbacks write to these two locals by reference, so they are declared before the
        // panel and outlive it.
        QList<MessageFilter> changed;
        int closed = 0;
        const MessageFilter input(MessageFilterType::all, QString());
        MessageFilterWidget panel(
            input, [&](const MessageFilter &f) { changed << f; }, [&] { ++closed; });
        panel.resize(400, 400);
        panel.show();

        panel.chip(MessageFilterType::image)->click();
        QTest::keyClicks(panel.searchField(), QStringLiteral("Cat"));
        // Edits change only the panel's own filter.
        QVERIFY(changed.isEmpty());
        QCOMPARE(panel.filter(), MessageFilter(MessageFilterType::image, QStringLiteral("Cat")));

        // Cancelling puts the filter, the field and the chips back to the input and calls only the
        // close callback.
        panel.cancel();
        QVERIFY(changed.isEmpty());
        QCOMPARE(closed, 1);
        QCOMPARE(panel.filter(), input);
        QCOMPARE(panel.searchField()->text(), QString());
        QVERIFY(panel.chip(MessageFilterType::all)->isChecked());

        // Only the type is chosen this time. The empty keyword expected below shows that the
        // cancel really dropped "Cat".
        panel.chip(MessageFilterType::video)->click();
        panel.confirm();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0], MessageFilter(MessageFilterType::video, QString()));
        // Confirming also closes, once: the count goes from 1 to 2.
        QCOMPARE(closed, 2);
    }

    void rebuildWithEqualFilterKeepsEdits()
    {
        MessageFilterWidget panel(MessageFilter(), {}, {});
        QTest::keyClicks(panel.searchField(), QStringLiteral("draft"));
        // A new but equal filter is no new input, so the draft survives. The call with a different
        // filter below replaces filter, field and chip.
        panel.setInputs(MessageFilter(), {}, {});
        QCOMPARE(panel.filter().searchKeyword(), QStringLiteral("draft"));

        const MessageFilter other(MessageFilterType::document, QStringLiteral("pdf"));
        panel.setInputs(other, {}, {});
        QCOMPARE(panel.filter(), other);
        QCOMPARE(panel.searchField()->text(), QStringLiteral("pdf"));
        QVERIFY(panel.chip(MessageFilterType::document)->isChecked());
    }

    // However the panel was closed, it opens again on the filter that applies
    // (all, no keyword, as the home window clears it), not on its last edits;
    // a page laid over it and taken away again leaves its edits alone.
    void reopenedPanelShowsWhatApplies_data()
    {
        // The values must match the strings compared in the test below; one that matches none of
        // them ends in the last branch, which hides the whole page.
        QTest::addColumn<QString>("closedBy");
        QTest::newRow("confirm") << QStringLiteral("confirm");
        QTest::newRow("close button") << QStringLiteral("close button");
        QTest::newRow("cancel") << QStringLiteral("cancel");
        QTest::newRow("its owner") << QStringLiteral("owner");
        QTest::newRow("a page over it") << QStringLiteral("page");
    }
    void reopenedPanelShowsWhatApplies()
    {
        QFETCH(QString, closedBy);
        // The chat screen's arrangement: the panel in a holder that the screen
        // shows while the home window's flag is set.
        QWidget page;
        auto *holder = new QWidget(&page);
        auto *holderLayout = new QVBoxLayout(holder);
        QList<MessageFilter> confirmed;
        // Confirming calls this and then or before it the close callback too; hiding a holder that
        // is already hidden does nothing.
        const auto onChanged = [&](const MessageFilter &f) {
            confirmed << f;
            holder->hide();
        };
        const auto onClose = [&] { holder->hide(); };
        auto *panel = new MessageFilterWidget(MessageFilter(), onChanged, onClose, holder);
        holderLayout->addWidget(panel);
        page.resize(500, 500);
        page.show();

        panel->chip(MessageFilterType::image)->click();
        QTest::keyClicks(panel->searchField(), QStringLiteral("cat"));
        const MessageFilter edited(MessageFilterType::image, QStringLiteral("cat"));
        QCOMPARE(panel->filter(), edited);
        if (closedBy == QLatin1String("confirm"))
            panel->findChild<QPushButton *>(QStringLiteral("filterConfirm"))->click();
        else if (closedBy == QLatin1String("close button"))
            panel->findChild<QToolButton *>(QStringLiteral("filterClose"))->click();
        else if (closedBy == QLatin1String("cancel"))
            panel->findChild<QPushButton *>(QStringLiteral("filterCancel"))->click();
        else if (closedBy == QLatin1String("owner"))
            holder->hide();
        else
            page.hide();
        // Only the confirm button reports the edits, and only once. The other ways leave the list
        // empty.
        QCOMPARE(confirmed, closedBy == QLatin1String("confirm") ? QList<MessageFilter>{edited}
                                                                  : QList<MessageFilter>{});

        page.show();
        holder->show();
        // The filter equals the one the panel was built with, and setInputs() alone keeps edits in
        // that case. The reset must therefore come from the closing and reopening.
        panel->setInputs(MessageFilter(), onChanged, onClose);
        // Only hiding the page keeps the edits, since the holder itself was not hidden then.
        const bool kept = closedBy == QLatin1String("page");
        QCOMPARE(panel->filter(), kept ? edited : MessageFilter());
        QCOMPARE(panel->searchField()->text(), kept ? QStringLiteral("cat") : QString());
        QCOMPARE(panel->chip(MessageFilterType::all)->isChecked(), !kept);
        QCOMPARE(panel->chip(MessageFilterType::image)->isChecked(), kept);
        const AppLocalizations t = AppLocalizations::of();
        QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("filterStatus"))->text(),
                 kept ? t.filterActive() : t.filterInactive());
    }

    // In a window 900 px wide the panel has 588 px (the sidebar's 280 and
    // its holder's 16 on each side off): every label shows its text whole,
    // or cut with an ellipsis, within its own width, filter on or off.
    void labelsFitAt900_data() { eachTable(); }
    void labelsFitAt900()
    {
        QFETCH(QString, table);
        const TableInUse inUse(table);
        MessageFilterWidget panel(MessageFilter(), {}, {});
        panel.resize(588, 420);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Filter off first, then on, because the status text differs between the two.
        for (const bool active : {false, true}) {
            panel.updateFilter(active ? MessageFilterType::image : MessageFilterType::all);
            QCoreApplication::processEvents();
            // A panel whose minimum width is larger would have been widened by its layout, and the
            // labels would then be measured with room they do not have.
            QCOMPARE(panel.width(), 588);
            const QList<QLabel *> labels = panel.findChildren<QLabel *>();
            // Without this, a panel with no labels found would pass the loop below unchecked.
            QVERIFY(labels.size() >= 3);
            for (QLabel *label : labels) {
                const QString text = label->text();
                // A text that ends in an ellipsis (U+2026) is accepted without regard to its
                // width.
                const int drawn = label->fontMetrics().horizontalAdvance(text);
                QVERIFY2(!text.isEmpty() && (drawn <= label->contentsRect().width() || text.endsWith(QChar(0x2026))),
                         qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3")
                                        .arg(text)
                                        .arg(drawn)
                                        .arg(label->contentsRect().width())));
            }
        }
    }

    // Each chip is as wide as its label needs, selected (in semi-bold) or not:
    // drawn at its own size the label is as wide as with room to spare.
    void chipsFitTheirLabels_data() { eachTable(); }
    void chipsFitTheirLabels()
    {
        QFETCH(QString, table);
        const TableInUse inUse(table);
        MessageFilterWidget panel(MessageFilter(), {}, {});
        panel.resize(560, 420);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        for (int type = 0; type < 5; ++type) {
            for (const bool selected : {false, true}) {
                // A chip is measured unselected by selecting "all" instead. That cannot work for
                // "all" itself, so the five types give nine measurements: five selected and four
                // not.
                panel.updateFilter(selected ? static_cast<MessageFilterType>(type) : MessageFilterType::all);
                if (!selected && type == 0)
                    continue;
                QPushButton *chip = panel.chip(static_cast<MessageFilterType>(type));
                QCOMPARE(chip->isChecked(), selected);
                QCoreApplication::processEvents();
                const QSize laidOut = chip->size();
                const int drawn = inkWidth(chip);
                // With 200 px to spare the label is drawn whole, which gives the reference. If
                // that is 60 px, 59 passes and 57 fails.
                chip->resize(laidOut.width() + 200, laidOut.height());
                const int full = inkWidth(chip);
                chip->resize(laidOut);
                QVERIFY2(drawn > 0 && drawn >= full - 1,
                         qPrintable(QStringLiteral("%1%2: %3 of %4 px drawn")
                                        .arg(chip->text(), selected ? QStringLiteral(" (selected)") : QString())
                                        .arg(drawn)
                                        .arg(full)));
            }
        }
    }
};

// The macro supplies main() with an application object. The .moc file is included because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestMessageFilter)
#include "test_message_filter.moc"
