// Presses on a file card with a tap of its own, inside a message bubble, as
// the window system hands them over: a tap is the card's, a long press or a
// right click opens the message's sheet, a sideways drag swipes the bubble.
#include <QtTest>

#include <QVBoxLayout>
#include <QWindow>

#include "chat_screen/file_preview_cards.h"
#include "chat_screen/message_bubble.h"
#include "l10n/app_localizations.h"

namespace {

enum class Press { tap, hold, rightClick, drag };

// The file area as the chat gives it to a bubble: the card at its own height.
class Area : public QWidget
{
public:
    // The layout belongs to the widget. Without margins the card fills the area to its edges.
    explicit Area(QWidget *parent) : QWidget(parent) { new QVBoxLayout(this); layout()->setContentsMargins({}); }
    // Without this QWidget would ask the layout, and a card whose height depends on its width
    // could override the fixed hint below.
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override { return QSize(300, 150); }
};

// A window with one bubble and its card, and counters for what the presses set off. The callbacks
// hold this, so a rig has to stay where it was built.
struct CardRig
{
    QWidget window;
    MessageBubble *bubble = nullptr;
    // Null until the bubble asks for its file content, and null again should the card be deleted.
    QPointer<QWidget> card;
    int taps = 0;
    int sheets = 0;
    int swipes = 0;

    explicit CardRig(const QString &kind)
    {
        window.resize(1000, 400);
        MessageBubbleParts parts;
        // Handing back the previous area keeps the same card on show and in the card member. The
        // kind is captured by value because the function outlives the constructor's argument.
        parts.fileContent = [this, kind](const QJsonObject &, QWidget *previous, QWidget *parent) -> QWidget * {
            if (previous)
                return previous;
            auto *area = new Area(parent);
            const auto onTap = [this] { ++taps; };
            if (kind == QLatin1String("prepare"))
                card = FilePreviewCards::prepareDownload(QStringLiteral("document"), onTap, area);
            else if (kind == QLatin1String("loading"))
                card = FilePreviewCards::loading(onTap, area);
            else
                card = FilePreviewCards::notFound(QStringLiteral("document"), onTap, area);
            area->layout()->addWidget(card);
            return area;
        };
        MessageBubbleActions actions;
        actions.onLongPress = [this](const QJsonObject &) { ++sheets; };
        actions.onSwipe = [this](const QJsonObject &) { ++swipes; };
        // Built once parts and actions are filled in; the window is its parent and deletes it.
        bubble = new MessageBubble(parts, actions, &window);
        bubble->setMessage(QJsonObject{{"id", "f"},
                                       {"text", ""},
                                       {"timestamp", "2024-05-01T08:00:00.000Z"},
                                       {"isMe", false},
                                       {"status", "sent"},
                                       {"fileType", "document"},
                                       {"fileName", "report.pdf"},
                                       {"fileUrl", "/api/files/f"}});
        // The window has no layout, so the bubble is placed by hand, at the height it wants for
        // that width.
        bubble->setGeometry(0, 0, 1000, bubble->heightForWidth(1000));
        window.show();
    }

    // At the card's centre, in the window's coordinates.
    QPoint onCard() const { return card->mapTo(&window, card->rect().center()); }

    // Sends the events to the native window, not to the card, so that Qt itself picks the widget
    // under the pointer. Returns false only when a hold opened no sheet in time.
    bool press(Press how)
    {
        // Exists only once the window has been shown, which the constructor sees to.
        QWindow *w = window.windowHandle();
        const QPoint at = onCard();
        const Qt::MouseButton button = how == Press::rightClick ? Qt::RightButton : Qt::LeftButton;
        QTest::mousePress(w, button, {}, at);
        bool ok = true;
        // The button stays down until the sheet opens, for at most 5 s; an earlier release would
        // end the press as something shorter.
        if (how == Press::hold)
            ok = QTest::qWaitFor([this] { return sheets > 0; }, 5000);
        QPoint end = at;
        // Twenty moves of 20 px each, so that the bubble sees a path and not one jump; the release
        // then comes where the drag ended, 400 px to the right.
        if (how == Press::drag) {
            for (int dx = 20; dx <= 400; dx += 20)
                QTest::mouseMove(w, at + QPoint(dx, 0));
            end = at + QPoint(400, 0);
        }
        QTest::mouseRelease(w, button, {}, end);
        return ok;
    }
};

} // namespace

// Lets a Press travel in a test data column. It stands outside the namespace because the macro
// specialises a Qt template.
Q_DECLARE_METATYPE(Press)

class TestBubblePresses : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en"))); }

    void tapCardsPressLikeTheBubble_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Press>("press");
        QTest::addColumn<int>("taps");
        QTest::addColumn<int>("sheets");
        QTest::addColumn<int>("swipes");
        // Three cards with four presses each make twelve rows. In each row exactly one counter is
        // 1, so a press that is handled twice or by two handlers fails.
        for (const char *kind : {"prepare", "loading", "notFound"}) {
            const QString k = QLatin1String(kind);
            QTest::addRow("%s, tap", kind) << k << Press::tap << 1 << 0 << 0;
            QTest::addRow("%s, long press", kind) << k << Press::hold << 0 << 1 << 0;
            QTest::addRow("%s, right click", kind) << k << Press::rightClick << 0 << 1 << 0;
            QTest::addRow("%s, sideways drag", kind) << k << Press::drag << 0 << 0 << 1;
        }
    }
    void tapCardsPressLikeTheBubble()
    {
        QFETCH(QString, kind);
        QFETCH(Press, press);
        QFETCH(int, taps);
        QFETCH(int, sheets);
        QFETCH(int, swipes);
        CardRig rig(kind);
        QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        QVERIFY(rig.card && rig.card->isVisible());
        // The press lands on the card, not beside it.
        QWidget *under = rig.window.childAt(rig.onCard());
        // childAt() returns the deepest widget, which may be a part of the card.
        QVERIFY(under == rig.card || rig.card->isAncestorOf(under));
        QVERIFY(rig.press(press));
        // After the swipe, waits until the bubble is at rest at offset 0 again.
        if (press == Press::drag)
            QTRY_VERIFY(!rig.bubble->animating() && rig.bubble->dragOffset() == 0);
        QCOMPARE(rig.taps, taps);
        QCOMPARE(rig.sheets, sheets);
        QCOMPARE(rig.swipes, swipes);
    }

    // A tap whose press moves off the card before it ends is nobody's.
    void tapEndsWhereItBegan()
    {
        CardRig rig(QStringLiteral("prepare"));
        QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        QWindow *w = rig.window.windowHandle();
        const QPoint on = rig.onCard();
        // A widget's own rows end at height() - 1, so height() + 3 is just below the card, still
        // on its centre line.
        const QPoint below = rig.card->mapTo(&rig.window, QPoint(rig.card->width() / 2, rig.card->height() + 3));
        QTest::mousePress(w, Qt::LeftButton, {}, on);
        // Qt delivers the release to the widget that took the press even when it lands elsewhere,
        // so the position has to decide, not the mere arrival of a release.
        QTest::mouseRelease(w, Qt::LeftButton, {}, below);
        QCOMPARE(rig.taps, 0);
        QCOMPARE(rig.sheets, 0);
    }
};

QTEST_MAIN(TestBubblePresses)
#include "test_bubble_presses.moc"
