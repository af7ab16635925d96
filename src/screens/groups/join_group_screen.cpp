/*
 * Takes a join code either from a text field or from the camera and hands it to the group actions;
 * both ways end in handleQrCode, which runs the join and closes the page after a success.
 * switchMode flips m_isScanMode, shows the matching panel and then creates or deletes the scanner,
 * so a scanner is kept in scan mode only. The toggle at the top just reports a tap on its other
 * half and moves when showPanel tells it to. m_isProcessing is set for the length of a join and
 * turns away codes that arrive meanwhile from either source.
 */
#include "screens/groups/join_group_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "l10n/app_localizations.h"
#include "models/group_join_payload.h"
#include "platform/qr_scanner_controller.h"
#include "screens/groups/qr_scanner_view.h"
#include "theme/app_theme.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "widgets/app_icons.h"
#include "widgets/busy_button.h"
#include "widgets/entrance.h"
#include "widgets/labels.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/shadow_card.h"
#include "widgets/snack_bar_host.h"
#include "widgets/spinner.h"

using namespace std::chrono_literals;

namespace {

constexpr int kBodyMaxWidth = 560;

// Of a half of the mode toggle: the icon, the space after it, and the room
// kept clear at the half's two sides (the filled pill is rounded by 12).
constexpr qreal kToggleIcon = 20;
constexpr qreal kToggleIconGap = 8;
constexpr qreal kToggleSide = 12;

// text broken at its words into lines of at most width, at most maxLines of
// them; a line still too wide, and the last when text remains, cut with "…".
QStringList fitLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    // The same font must be used here and for painting, or a line that fits by these metrics could
    // overflow on screen. maxLines must be at least 1: with 0 the test for the last line would
    // never hold and the number of lines would have no limit.
    const QFontMetricsF metrics(font);
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks come between words only, so a single word wider than the limit stays whole on its
    // line and is shortened by elidedText below.
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A line has no extent until its width is set, so this must come before textStart() and
        // textLength() are used.
        line.setLineWidth(width);
        const bool last = lines.size() == maxLines - 1;
        // The last allowed line takes all the remaining text, not just what the layout put on it,
        // so that elidedText sees the overflow and adds the "…". With maxLines 2 and text that
        // needs three lines, line two receives the words of lines two and three and is cut.
        // Trimming drops the space left at a break.
        const QString part = (last ? text.mid(line.textStart()) : text.mid(line.textStart(), line.textLength())).trimmed();
        lines << metrics.elidedText(part, Qt::ElideRight, width);
        if (last)
            break;
    }
    layout.endLayout();
    return lines;
}

// The 80 x 80 key tile on the accent gradient.
class KeyTile : public QWidget
{
public:
    explicit KeyTile(QWidget *parent) : QWidget(parent) { setFixedSize(80, 80); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        AppTheme::paintAccentTile(p, rect(), 20);
        // The 36 wide icon is centred in the 80 wide tile: (80 - 36) / 2 = 22 on each side.
        AppIcons::paint(p, QRectF(22, 22, 36, 36), AppIcon::key, Qt::white);
    }
};

// The 200 x 200 accent frame over the camera picture, with a square at each corner.
class ScanFrame : public QWidget
{
public:
    // The frame covers the whole camera picture, so mouse events must pass through it to what lies
    // below.
    explicit ScanFrame(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = QColor::fromRgba(AppTheme::accent);
        // Centred whatever the size of the widget: at a width of 300 the frame runs from x 50 to x
        // 250.
        const QRectF frame(width() / 2.0 - 100, height() / 2.0 - 100, 200, 200);
        p.setPen(QPen(accent, 2));
        p.setBrush(Qt::NoBrush);
        // A pen of width 2 is drawn half to each side of its path. Moving the path in by 1 keeps
        // the whole stroke inside the 200 x 200 square.
        p.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 12, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        // Each point is the top left of a 20 x 20 square, so the right and bottom ones are moved
        // back by 20 to keep the squares inside the frame.
        for (const QPointF &corner : {frame.topLeft(), frame.topRight() - QPointF(20, 0),
                                      frame.bottomLeft() - QPointF(0, 20), frame.bottomRight() - QPointF(20, 20)})
            p.drawRoundedRect(QRectF(corner, QSizeF(20, 20)), 4, 4);
    }
};

} // namespace

// ---------------------------------------------------------------------------

ModeToggle::ModeToggle(const QString &scanLabel, const QString &codeLabel, QWidget *parent)
    : QWidget(parent), m_scanLabel(scanLabel), m_codeLabel(codeLabel), m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("modeToggle"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(52);
    m_animation->setDuration(300);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // m_position is what paintEvent draws from; the animation changes nothing else, so each step
    // only needs a repaint.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_position = v.toReal();
        update();
    });
}

QSize ModeToggle::sizeHint() const
{
    return QSize(360, 52);
}

QRect ModeToggle::scanHalf() const
{
    return QRect(0, 0, width() / 2, height());
}

QRect ModeToggle::codeHalf() const
{
    // Takes what the integer division leaves over, so the halves meet without a gap: at width 361
    // the scan half is 180 wide and this one 181.
    return QRect(width() / 2, 0, width() - width() / 2, height());
}

// Shared by halfLayout and paintEvent, so the text is painted in the font it was measured with.
QFont ModeToggle::labelFont() const
{
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    return f;
}

// Works out the icon and text as one group centred in the half. At a width of 360 the scan half's
// area runs from 12 to 168, which leaves 156 - 20 - 8 = 128 for text. A label 100 wide gives x =
// 90 - (28 + 100) / 2 = 26, so the icon covers 26 to 46 and the text 54 to 154.
ModeToggle::HalfLayout ModeToggle::halfLayout(bool scanHalf) const
{
    const QRectF area = QRectF(scanHalf ? this->scanHalf() : codeHalf()).adjusted(kToggleSide, 0, -kToggleSide, 0);
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    // Never below zero, so a very narrow toggle gives an empty text area instead of a negative
    // width.
    const qreal room = std::max<qreal>(0, area.width() - kToggleIcon - kToggleIconGap);
    const QString &label = scanHalf ? m_scanLabel : m_codeLabel;
    HalfLayout layout;
    layout.lines = metrics.horizontalAdvance(label) <= room ? QStringList{label} : fitLines(label, font, room, 2);
    qreal textWidth = 0;
    for (const QString &line : std::as_const(layout.lines))
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    // Rounded up so a fraction of a pixel does not clip the widest line, but held to the room so
    // the group stays inside the half.
    textWidth = std::min(std::ceil(textWidth), room);
    const qreal textHeight = metrics.lineSpacing() * layout.lines.size();
    // When the icon and its gap alone are wider than the area, centring would push the icon out at
    // the left; the group then starts at the area's edge.
    const qreal x = std::max(area.left(), area.center().x() - (kToggleIcon + kToggleIconGap + textWidth) / 2);
    layout.icon = QRectF(x, area.center().y() - kToggleIcon / 2, kToggleIcon, kToggleIcon);
    layout.text = QRectF(x + kToggleIcon + kToggleIconGap, area.center().y() - textHeight / 2, textWidth, textHeight);
    return layout;
}

// Called by the page, not by the toggle's own mouse handling. The early return also covers the
// page's opening call: code entry is already the initial state, so nothing slides when the page
// appears.
void ModeToggle::setScanMode(bool scan)
{
    if (scan == m_scan)
        return;
    m_scan = scan;
    m_animation->stop();
    // Starts from where the pill is now, not from the end it was heading for, so a change of mode
    // in mid-slide turns round without a jump.
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(scan ? 0.0 : 1.0);
    m_animation->start();
}

void ModeToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), 16, 16);
    const qreal half = width() / 2.0;
    // The pill keeps 4 clear of the outer edges and touches the middle. At a width of 360 it
    // covers 4 to 180 at position 0 and 180 to 356 at position 1.
    const QRectF fill(4 + m_position * (half - 4), 4, half - 4, height() - 8);
    p.setBrush(QColor::fromRgba(AppTheme::accent));
    p.drawRoundedRect(fill, 12, 12);

    p.setFont(labelFont());
    const QColor grey = QColor::fromRgba(AppTheme::textSecondary);
    auto drawHalf = [&](bool scan, AppIcon icon, qreal filled) {
        // The colour changes as the pill passes the middle of its way, when it covers the greater
        // part of the other half. Both halves get opposite values of filled, so they are not white
        // together.
        const QColor colour = filled > 0.5 ? QColor(Qt::white) : grey;
        const HalfLayout layout = halfLayout(scan);
        AppIcons::paint(p, layout.icon, icon, colour);
        p.setPen(colour);
        // Wide enough that rounding cuts nothing; no line is wider than text.
        p.drawText(layout.text.adjusted(0, 0, 2, 0), Qt::AlignVCenter | Qt::AlignLeft, layout.lines.join(QLatin1Char('\n')));
    };
    drawHalf(true, AppIcon::qrCode, 1 - m_position);
    drawHalf(false, AppIcon::keyboard, m_position);
}

void ModeToggle::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const bool onScan = scanHalf().contains(event->position().toPoint());
    // Only a signal: m_scan stays as it is until the page calls setScanMode, so the toggle cannot
    // show a mode the page is not in.
    if (onScan != m_scan)
        Q_EMIT otherHalfTapped();
}

// ---------------------------------------------------------------------------

JoinGroupScreen::JoinGroupScreen(GroupActions actions, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("joinGroupScreen"));
    AppTheme::fillBackground(this, QColor::fromRgba(AppTheme::screenBackground));
    // A desktop has no camera worth starting with: code entry first.
    m_isScanMode = false;
    Console::print(QStringLiteral("检测到桌面端，默认使用输入模式"));

    const AppLocalizations t = AppLocalizations::of();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new PageBar(this, t.joinGroup(), {.centredTitle = true, .backTile = true}, this);
    // Balances the back tile, so the title sits in the middle.
    auto *spacer = new QWidget(m_bar);
    spacer->setFixedSize(m_bar->backButton()->size());
    // The cast is unchecked and relies on the page bar being laid out by a QHBoxLayout.
    static_cast<QHBoxLayout *>(m_bar->layout())->addWidget(spacer);
    fadeIn(m_bar->titleLabel(), 800ms);
    layout->addWidget(m_bar);

    auto *body = new QWidget();
    body->setObjectName(QStringLiteral("joinBody"));
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 16, 24, 24);
    bodyLayout->setSpacing(0);
    m_toggle = new ModeToggle(t.scanQRCode(), t.enterGroupCode(), body);
    connect(m_toggle, &ModeToggle::otherHalfTapped, this, &JoinGroupScreen::switchMode);
    bodyLayout->addWidget(m_toggle);
    bodyLayout->addSpacing(24);
    m_panels = new QStackedWidget(body);
    // The order fixes the indexes showPanel uses: 0 for code entry, 1 for scanning. Both panels
    // are built at once, because setProcessing touches the button of one and the dark layer of the
    // other whichever is showing.
    m_panels->addWidget(buildInputMode());
    m_panels->addWidget(buildScanMode());
    bodyLayout->addWidget(m_panels, 1);

    // The content keeps to a readable width in a wide window. The holder is
    // what the row lays out: capped itself, it leaves the spare width to the
    // stretches on both sides and the body stays under the centred title.
    auto *centre = new QHBoxLayout();
    // The stretches 1 : 4 : 1 offer the body two thirds of the width until its cap is reached. In
    // a window 1200 wide that would be 800, so the body takes 560 and about 320 is left on each
    // side.
    centre->addStretch(1);
    body->setMaximumWidth(kBodyMaxWidth);
    EntranceHolder *holder = EntranceHolder::risingByFraction(body, 0.1, 800ms);
    holder->setMaximumWidth(kBodyMaxWidth);
    centre->addWidget(holder, 4);
    centre->addStretch(1);
    layout->addLayout(centre, 1);
    showPanel(false);
}

JoinGroupScreen::~JoinGroupScreen()
{
    // Done here, while the child widgets still exist, because disposeScanner also detaches the
    // view. QWidget deletes the children only after this body has run.
    disposeScanner();
}

QWidget *JoinGroupScreen::buildInputMode()
{
    const AppLocalizations t = AppLocalizations::of();
    auto *card = new ShadowCard(ShadowCard::Look{.radius = 20, .shadowOpacity = 0.06, .shadowBlur = 16,
                                                 .shadowOffsetY = 4});
    card->setObjectName(QStringLiteral("joinInputPanel"));
    auto *column = new QVBoxLayout(card->body());
    column->setContentsMargins(28, 32, 28, 32);
    column->setSpacing(0);
    column->addWidget(new KeyTile(card->body()), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(Labels::make(t.enterGroupCode(), {.pixelSize = 22, .weight = 700, .colour = AppTheme::textPrimary,
                                                        .alignment = Qt::AlignCenter},
                                   card->body()));
    column->addSpacing(8);
    column->addWidget(Labels::make(t.enterInviteCodeHint(), {.pixelSize = 14, .colour = AppTheme::textSecondary,
                                                             .alignment = Qt::AlignCenter, .wordWrap = true,
                                                             .lineHeight = 1.4},
                                   card->body()));
    column->addSpacing(28);

    m_codeField = new QLineEdit(card->body());
    m_codeField->setObjectName(QStringLiteral("joinCodeField"));
    m_codeField->setPlaceholderText(t.inviteCodePlaceholder());
    m_codeField->setAlignment(Qt::AlignCenter);
    // QLineEdit cuts typed and pasted text at this length. Whether what remains is a usable code
    // is decided by checkTypedCode.
    m_codeField->setMaxLength(GroupJoinPayload::kTypedMaxLength);
    // These are hints to input methods only; a physical keyboard can still enter lower case, and
    // it reaches checkTypedCode as typed.
    m_codeField->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText);
    m_codeField->setMinimumHeight(60);
    QFont codeFont = m_codeField->font();
    codeFont.setPixelSize(22);
    codeFont.setWeight(QFont::DemiBold);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    m_codeField->setFont(codeFont);
    m_codeField->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 14px;"
                                              " padding: 0 12px; color: %3; }"
                                              "QLineEdit:focus { border: 2px solid %4; }")
                                   .arg(AppTheme::cssColour(AppTheme::screenBackground), AppTheme::cssColour(AppTheme::border),
                                        AppTheme::cssColour(AppTheme::textPrimary), AppTheme::cssColour(AppTheme::accent)));
    // Return reaches handleManualInput even while the button is disabled, so the guard at the top
    // of handleQrCode is what stops a second join. The returned task is dropped on purpose-free
    // ground: a QCoro coroutine starts at once and runs on without being awaited.
    connect(m_codeField, &QLineEdit::returnPressed, this, [this] { handleManualInput(); });
    column->addWidget(m_codeField);
    column->addSpacing(20);

    m_joinButton = new BusyButton(t.joinGroup(), 14, 0.7, card->body());
    m_joinButton->setObjectName(QStringLiteral("joinGroupButton"));
    m_joinButton->setMinimumHeight(52);
    connect(m_joinButton, &QPushButton::clicked, this, [this] { handleManualInput(); });
    column->addWidget(m_joinButton);
    column->addStretch(1);
    return card;
}

QWidget *JoinGroupScreen::buildScanMode()
{
    const AppLocalizations t = AppLocalizations::of();
    auto *card = new ShadowCard(ShadowCard::Look{.radius = 20, .shadowOpacity = 0.06, .shadowBlur = 16,
                                                 .shadowOffsetY = 4});
    card->setObjectName(QStringLiteral("joinScanPanel"));
    auto *column = new QVBoxLayout(card->body());
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    auto *camera = new QWidget(card->body());
    camera->setMinimumHeight(300);
    auto *stack = new QStackedLayout(camera);
    // With StackAll the widgets lie on top of each other and are visible together, which lets the
    // frame and the dark layer cover the camera picture.
    stack->setStackingMode(QStackedLayout::StackAll);
    m_scannerView = new QrScannerView(camera);
    auto *frame = new ScanFrame(camera);
    m_processingLayer = new QWidget(camera);
    m_processingLayer->setObjectName(QStringLiteral("joinProcessingLayer"));
    m_processingLayer->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one widget, so the dark background is not inherited by the spinner
    // and the label inside it.
    m_processingLayer->setStyleSheet(QStringLiteral("QWidget#joinProcessingLayer { background: %1; }")
                                         .arg(AppTheme::cssColour(AppTheme::joinProcessingScrim)));
    auto *processing = new QVBoxLayout(m_processingLayer);
    processing->addStretch(1);
    processing->addWidget(new Spinner(Qt::white, 36, 4, m_processingLayer), 0, Qt::AlignHCenter);
    processing->addSpacing(12);
    processing->addWidget(Labels::make(t.joiningGroup(), {.pixelSize = 15, .weight = 500, .colour = AppTheme::textInverse,
                                                          .alignment = Qt::AlignCenter},
                                       m_processingLayer));
    processing->addStretch(1);
    m_processingLayer->hide();
    stack->addWidget(m_processingLayer);
    stack->addWidget(frame);
    stack->addWidget(m_scannerView);
    // Raised from bottom to top: the picture, the frame, then the dark layer, which has to cover
    // both during a join.
    m_scannerView->raise();
    frame->raise();
    m_processingLayer->raise();
    // Hidden a second time because the first widget added to a QStackedLayout becomes its current
    // one and is shown by it. Without this the page would open with the joining layer over the
    // picture.
    m_processingLayer->hide();
    column->addWidget(camera, 1);
    column->addWidget(Labels::make(t.placeQRInScanFrame(), {.pixelSize = 14, .colour = AppTheme::textSecondary,
                                                            .alignment = Qt::AlignCenter, .wordWrap = true},
                                   card->body()));
    return card;
}

// Brings the toggle and the panels to the same mode, but leaves m_isScanMode and the scanner to
// the caller.
void JoinGroupScreen::showPanel(bool scan)
{
    m_toggle->setScanMode(scan);
    m_panels->setCurrentIndex(scan ? 1 : 0);
    fadeIn(m_panels->currentWidget(), 400ms);
    if (!scan && m_codeField)
        m_codeField->setFocus();
}

void JoinGroupScreen::switchMode()
{
    const bool enteringScan = !m_isScanMode;
    if (enteringScan)
        SnackBarHost::show(this, {.text = AppLocalizations::of().desktopCameraUnstableTip(),
                                  .kind = SnackBar::Kind::warning,
                                  .duration = 3s});
    m_isScanMode = enteringScan;
    // The panel must change before the scanner starts. If the start fails, initializeScanner goes
    // back to code entry itself, and a later showPanel would undo that.
    showPanel(m_isScanMode);
    if (enteringScan)
        initializeScanner();
    else
        disposeScanner();
}

void JoinGroupScreen::initializeScanner()
{
    Console::print(QStringLiteral("正在初始化摄像头扫描器..."));
    QrScannerOptions options;
    options.qrOnly = true;
    options.noDuplicates = true;
    options.detectionTimeout = TimeScale::scaled(options.detectionTimeout);
    // Kept in a local until start() has succeeded, so m_scanner is either null or a started
    // scanner, and disposeScanner can rely on the null test.
    auto *scanner = new QrScannerController(options, this);
    try {
        scanner->start();
    } catch (const std::exception &e) {
        // The failed scanner was never given to the view or to m_scanner, so deleting it here
        // leaves no pointer behind.
        delete scanner;
        Console::print(QStringLiteral("摄像头扫描器初始化失败: ") + AppError::textOf(e));
        if (!Navigator::isMounted(this))
            return;
        // switchMode has already set scan mode and shown its panel; both are taken back so that
        // the next tap on the scan half tries the camera again.
        m_isScanMode = false;
        showPanel(false);
        SnackBarHost::show(this, {.text = AppLocalizations::of().cameraUnavailableSwitchedToInput(),
                                  .kind = SnackBar::Kind::warning,
                                  .duration = 3s});
        return;
    }
    m_scanner = scanner;
    connect(m_scanner, &QrScannerController::detected, this, &JoinGroupScreen::onDetected);
    m_scannerView->setController(m_scanner);
    Console::print(QStringLiteral("摄像头扫描器初始化成功"));
}

// May be called in either mode and more than once: without a scanner it does nothing. Leaving scan
// mode and closing the page both come through here.
void JoinGroupScreen::disposeScanner()
{
    if (!m_scanner)
        return;
    // The view lets go of the scanner before it is deleted, so it is not left with a pointer to a
    // dead object.
    m_scannerView->setController(nullptr);
    delete m_scanner;
    m_scanner = nullptr;
}

void JoinGroupScreen::onDetected(const QStringList &codes)
{
    // Detections go on arriving while a join runs; they are dropped here, before they are logged.
    if (m_isProcessing || codes.isEmpty())
        return;
    // Only the first code of a detection counts. If it is empty the whole detection is ignored,
    // even when others follow.
    const QString text = codes.first();
    if (text.isEmpty())
        return;
    Console::print(QStringLiteral("扫描到二维码: ") + text);
    handleQrCode(text);
}

QCoro::Task<> JoinGroupScreen::handleManualInput()
{
    const AppLocalizations t = AppLocalizations::of();
    const GroupJoinPayload::TypedCode typed = GroupJoinPayload::checkTypedCode(m_codeField->text());
    switch (typed.verdict) {
    case GroupJoinPayload::TypedCode::Verdict::empty:
        SnackBarHost::show(this, {.text = t.pleaseEnterInviteCode(), .kind = SnackBar::Kind::plain, .duration = 4s});
        break;
    case GroupJoinPayload::TypedCode::Verdict::wrongLength:
        SnackBarHost::show(this, {.text = t.inviteCodeLengthError(), .kind = SnackBar::Kind::plain, .duration = 4s});
        break;
    case GroupJoinPayload::TypedCode::Verdict::accepted:
        // The code as returned by the check is passed on, not the text of the field. Nothing after
        // the await touches the page, which may be gone by then.
        co_await handleQrCode(typed.code);
        break;
    }
}

// Switches the flag and both signs of a running join together: the button for code entry and the
// dark layer for scanning. The sign on the hidden panel is simply not seen.
void JoinGroupScreen::setProcessing(bool processing)
{
    m_isProcessing = processing;
    m_joinButton->setEnabled(!processing);
    m_joinButton->setBusy(processing);
    m_processingLayer->setVisible(processing);
}

// The text is taken by value, so it lives in the coroutine and outlasts the caller's string across
// the awaits.
QCoro::Task<> JoinGroupScreen::handleQrCode(QString text)
{
    if (m_isProcessing)
        co_return;
    // The page can be closed and deleted while the join is awaited. self then becomes null, which
    // a plain this could not show; the copies of the actions and the texts stay valid in the
    // coroutine.
    QPointer<JoinGroupScreen> self(this);
    const AppLocalizations t = AppLocalizations::of();
    const GroupActions actions = m_actions;
    setProcessing(true);
    try {
        const bool ok = co_await actions.joinGroup(text);
        if (Navigator::isMounted(self)) {
            if (ok) {
                SnackBarHost::show(this, {.text = QStringLiteral("✓  ") + t.joinGroupSuccessExclamation(),
                                          .kind = SnackBar::Kind::success,
                                          .duration = 2s});
                // The page stays open long enough for the success message to be read.
                // m_isProcessing is still set, so no further code is taken during the pause.
                co_await TimeScale::sleep(1500ms);
                // Asked again because the user may have left the page during the pause.
                if (Navigator::isMounted(self))
                    if (Navigator *n = Navigator::of(this))
                        n->removePage(this);
            } else {
                // A missing and an empty message both lead to the general failure text. The page
                // stays open after a failure, so another code can be tried.
                const std::optional<QString> error = actions.errorMessage();
                const QString text = error && !error->isEmpty() ? *error : t.joinGroupFailedGeneric();
                SnackBarHost::show(this, {.text = QStringLiteral("✕  ") + text,
                                          .kind = SnackBar::Kind::error,
                                          .duration = 3s});
            }
        }
    } catch (const std::exception &e) {
        if (Navigator::isMounted(self))
            SnackBarHost::show(this, {.text = t.operationFailed(AppError::textOf(e)),
                                      .kind = SnackBar::Kind::error,
                                      .duration = 4s});
    }
    // Reached after success, failure and a caught exception alike. It tests only that the object
    // exists, not that it is mounted, since setProcessing needs nothing but the page's own
    // widgets.
    if (self)
        setProcessing(false);
}
