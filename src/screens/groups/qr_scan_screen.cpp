/*
 * Shows the camera picture over the whole page and joins a group from the first readable
 * invitation in it, or from a code typed into a dialog. Detections pass through onDetect and typed
 * codes through showManualInputDialog, and both end in joinGroup, where m_isProcessing lets one
 * join run at a time. When the join has an outcome, good or bad, the page removes itself and
 * leaves the message to the snack bar host. The scanner is created with the page and kept even if
 * the camera fails to start, so the torch code can use it without a null test.
 */
#include "screens/groups/qr_scan_screen.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "l10n/app_localizations.h"
#include "models/group_join_payload.h"
#include "platform/qr_scanner_controller.h"
#include "screens/groups/qr_scanner_view.h"
#include "theme/app_theme.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "widgets/app_icons.h"
#include "widgets/labels.h"
#include "widgets/modern_dialog.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/snack_bar_host.h"
#include "widgets/spinner.h"

// The frame, the moving scan line, the corner marks and the hint, drawn over
// the camera picture.
class ScanOverlay : public QWidget
{
public:
    explicit ScanOverlay(QWidget *parent) : QWidget(parent), m_line(new QVariantAnimation(this))
    {
        // The overlay spans the whole picture, so it must not take mouse events from the widgets
        // below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_line->setStartValue(0.0);
        m_line->setEndValue(1.0);
        m_line->setDuration(2000);
        m_line->setEasingCurve(QEasingCurve::InOutCubic);
        // Repeats without end. Each pass runs from 0 to 1 again, so the line returns to the top at
        // once instead of moving back up.
        m_line->setLoopCount(-1);
        connect(m_line, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_progress = v.toReal();
            update();
        });
        m_line->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF frame(width() / 2.0 - 125, height() / 2.0 - 125, 250, 250);
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        // Moved in by half the pen's width, so the outer edge of the stroke lies exactly on the
        // 250 x 250 frame.
        p.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 16, 16);

        const QColor accent = QColor::fromRgba(AppTheme::accent);
        // Only x varies, so the gradient holds at any height of the line: full accent in the
        // middle, fading out towards both ends.
        QLinearGradient shade(frame.left() + 10, 0, frame.right() - 10, 0);
        QColor clear = accent;
        clear.setAlpha(0);
        shade.setColorAt(0, clear);
        shade.setColorAt(0.5, accent);
        shade.setColorAt(1, clear);
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        // The line travels 220 of the frame's 250: at progress 0.5 it is 110 below the top, and at
        // 1 its lower edge is 28 above the bottom.
        p.drawRect(QRectF(frame.left() + 10, frame.top() + 220 * m_progress, frame.width() - 20, 2));

        // Corner marks: two strokes on the outer sides, 2 outside the frame.
        p.setPen(QPen(accent, 4, Qt::SolidLine, Qt::SquareCap));
        const qreal o = 2, l = 30;
        const QPointF tl = frame.topLeft() + QPointF(-o, -o), tr = frame.topRight() + QPointF(o, -o);
        const QPointF bl = frame.bottomLeft() + QPointF(-o, o), br = frame.bottomRight() + QPointF(o, o);
        p.drawLine(tl, tl + QPointF(l, 0));
        p.drawLine(tl, tl + QPointF(0, l));
        p.drawLine(tr, tr - QPointF(l, 0));
        p.drawLine(tr, tr + QPointF(0, l));
        p.drawLine(bl, bl + QPointF(l, 0));
        p.drawLine(bl, bl - QPointF(0, l));
        p.drawLine(br, br - QPointF(l, 0));
        p.drawLine(br, br - QPointF(0, l));

        // The hint on a pill, 120 above the bottom edge.
        QFont f = font();
        f.setPixelSize(14);
        p.setFont(f);
        const QString hint = AppLocalizations::of().placeQRInFrame();
        // 40 more than the text leaves 20 on each side, the radius of the round ends. A hint 200
        // wide gives a pill 240 wide.
        const int w = QFontMetrics(f).horizontalAdvance(hint) + 40;
        // At a page height of 800 the pill runs from y 640 to y 680, 120 above the bottom.
        const QRectF pill(width() / 2.0 - w / 2.0, height() - 120 - 40, w, 40);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(AppTheme::scanHintPill));
        p.drawRoundedRect(pill, 20, 20);
        p.setPen(Qt::white);
        p.drawText(pill, Qt::AlignCenter, hint);
    }

private:
    QVariantAnimation *m_line;
    qreal m_progress = 0;
};

QrScanScreen::QrScanScreen(GroupActions actions, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions))
{
    Console::print(QStringLiteral("Build scanning page"));
    setObjectName(QStringLiteral("qrScanScreen"));
    AppTheme::fillBackground(this, Qt::black);
    const AppLocalizations t = AppLocalizations::of();

    auto *stack = new QStackedLayout(this);
    stack->setStackingMode(QStackedLayout::StackAll);

    // The title bar lies over the picture, at the top.
    auto *chrome = new QWidget(this);
    auto *chromeLayout = new QVBoxLayout(chrome);
    chromeLayout->setContentsMargins(0, 0, 0, 0);
    m_bar = new PageBar(this, t.scanQRCode(), {.foreground = Qt::white}, chrome);
    m_manual = m_bar->addAction(AppIcon::keyboard, t.manualInput(), QStringLiteral("scanManualInput"));
    m_torch = m_bar->addAction(AppIcon::flashOff, t.flashlight(), QStringLiteral("scanTorch"));
    chromeLayout->addWidget(m_bar);
    chromeLayout->addStretch(1);
    chrome->setAttribute(Qt::WA_TranslucentBackground);

    auto *processing = m_processingLayer = new QWidget(this);
    processing->setObjectName(QStringLiteral("scanProcessingLayer"));
    processing->setAttribute(Qt::WA_StyledBackground);
    processing->setStyleSheet(QStringLiteral("QWidget#scanProcessingLayer { background: %1; }")
                                  .arg(AppTheme::cssColour(AppTheme::scanProcessingScrim)));
    auto *processingLayout = new QVBoxLayout(processing);
    processingLayout->addStretch(1);
    processingLayout->addWidget(new Spinner(Qt::white, 40, 4, processing), 0, Qt::AlignHCenter);
    processingLayout->addSpacing(16);
    processingLayout->addWidget(Labels::make(t.joiningGroup(), {.pixelSize = 16, .weight = 500, .colour = AppTheme::textInverse,
                                                                .alignment = Qt::AlignCenter},
                                             processing));
    processingLayout->addStretch(1);
    processing->hide();

    m_view = new QrScannerView(this);
    m_overlay = new ScanOverlay(this);
    stack->addWidget(processing);
    stack->addWidget(chrome);
    stack->addWidget(m_overlay);
    stack->addWidget(m_view);
    // Bottom to top: the picture, the frame, the title bar, the dark layer.
    m_view->raise();
    m_overlay->raise();
    chrome->raise();
    processing->raise();
    // The stack shows what it holds; the dark layer waits for a join.
    processing->hide();

    // With noDuplicates off, a code held in view may be reported again and again; the
    // m_isProcessing test in onDetect keeps that from starting a second join.
    m_scanner = new QrScannerController(
        QrScannerOptions{.qrOnly = false, .noDuplicates = false,
                         .detectionTimeout = std::chrono::milliseconds(250)},
        this);
    m_view->setController(m_scanner);
    // Connected before start(), so that signals sent during the start are not missed.
    connect(m_scanner, &QrScannerController::detected, this, &QrScanScreen::onDetect);
    connect(m_scanner, &QrScannerController::torchStateChanged, this, &QrScanScreen::updateTorchIcon);
    try {
        m_scanner->start();
    } catch (const std::exception &e) {
        // The view's own error display stays; typing the code still works.
        m_view->setStartError(QString::fromUtf8(e.what()));
    }
    // Sets the first icon, also after a failed start. Later changes come through
    // torchStateChanged: a click only asks the scanner to toggle and does not touch the icon
    // itself.
    updateTorchIcon();
    connect(m_torch, &QPushButton::clicked, this, [this] { m_scanner->toggleTorch(); });
    connect(m_manual, &QPushButton::clicked, this, [this] { showManualInputDialog(); });
}

QrScanScreen::~QrScanScreen() = default;

// Reads the state from the scanner instead of keeping a copy. A torch that is automatic or
// unavailable shows the same icon as one that is off, but in its own colour.
void QrScanScreen::updateTorchIcon()
{
    switch (m_scanner->torchState()) {
    case TorchState::on:
        m_bar->setActionIcon(m_torch, AppIcon::flashOn, QColor::fromRgba(AppTheme::torchOn));
        break;
    case TorchState::off:
        m_bar->setActionIcon(m_torch, AppIcon::flashOff, Qt::white);
        break;
    case TorchState::automatic:
    case TorchState::unavailable:
        m_bar->setActionIcon(m_torch, AppIcon::flashOff, QColor::fromRgba(AppTheme::torchOff));
        break;
    }
}

// Passes over empty texts and codes that hold no join code, without a message, and joins with the
// first that does. Given an empty text, some unrelated code and an invitation, it takes the third.
void QrScanScreen::onDetect(const QStringList &codes)
{
    if (m_isProcessing)
        return;
    for (const QString &text : codes) {
        if (text.isEmpty())
            continue;
        if (const std::optional<QString> code = GroupJoinPayload::scannedJoinCode(text)) {
            joinGroup(*code);
            return;
        }
    }
}

// The one place where a join starts. The guard is needed here as well as in onDetect, because the
// manual dialog calls this directly.
QCoro::Task<> QrScanScreen::joinGroup(QString code)
{
    if (m_isProcessing)
        co_return;
    // The page may be deleted during the await. self shows whether it was, and the copied actions
    // and texts remain usable in the coroutine after the page has been removed.
    QPointer<QrScanScreen> self(this);
    const AppLocalizations t = AppLocalizations::of();
    const GroupActions actions = m_actions;
    m_isProcessing = true;
    m_processingLayer->show();
    try {
        const bool ok = co_await actions.joinGroup(code);
        if (Navigator::isMounted(self)) {
            // Looked up while the page is still in its place among the widgets. After removePage
            // the search from this page might no longer reach the host, and the message would be
            // lost.
            SnackBarHost *host = SnackBarHost::of(this);
            if (Navigator *n = Navigator::of(this))
                n->removePage(this);
            // Built after the removal, from the coroutine's own copies only, so it does not depend
            // on the page's members.
            SnackBar bar;
            if (ok) {
                bar.text = t.joinGroupSuccess();
                bar.kind = SnackBar::Kind::success;
            } else {
                const std::optional<QString> error = actions.errorMessage();
                bar.text = error && !error->isEmpty() ? *error : t.joinGroupFailed();
                bar.kind = SnackBar::Kind::error;
                Console::print(QStringLiteral("加入群组失败: ") + bar.text);
            }
            if (host)
                host->showSnackBar(bar);
        }
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("加入群组异常: ") + AppError::textOf(e));
        if (Navigator::isMounted(self)) {
            // The same order as above: find the host, remove the page, then show the message.
            SnackBarHost *host = SnackBarHost::of(this);
            if (Navigator *n = Navigator::of(this))
                n->removePage(this);
            if (host)
                host->showSnackBar(t.joinFailed() + QStringLiteral(": ") + AppError::textOf(e), SnackBar::Kind::error);
        }
    }
    // Matters when the page is still mounted, for instance because no navigator was found to
    // remove it. Otherwise m_isProcessing stays set, and detections that arrive before the page is
    // deleted are ignored.
    if (Navigator::isMounted(self)) {
        m_isProcessing = false;
        m_processingLayer->hide();
    }
}

QCoro::Task<> QrScanScreen::showManualInputDialog()
{
    QPointer<QrScanScreen> self(this);
    const AppLocalizations t = AppLocalizations::of();
    // Named, not a temporary: see showRenameGroupDialog.
    const InputDialogWidget::Validator validator = [](const QString &text) -> std::optional<QString> {
        // Spaces around the code are not counted: " ABC " has length 3 and is refused for its
        // length, while spaces alone are treated as no input.
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty())
            return QStringLiteral("请输入加入码");
        if (trimmed.size() != GroupJoinPayload::kJoinCodeLength)
            return QStringLiteral("加入码必须是8位字符");
        return std::nullopt;
    };
    const std::optional<QString> entered = co_await ModernDialog::showInputDialog(
        this, t.enterJoinCode(), t.joinCode(), t.joinCodeHint(), AppIcon::qrScanner, t.join(), t.cancel(), validator);
    // The scanner is not stopped while the dialog is open, so a detection may have joined a group
    // and removed the page in the meantime. An empty result ends here without a join.
    if (!Navigator::isMounted(self) || !entered)
        co_return;
    // Trimmed again, because the validator trims only its own copy and the dialog's result may
    // still have spaces around it.
    const QString code = entered->trimmed();
    // Keeps the length rule in force here too, whatever the dialog returned.
    if (code.size() == GroupJoinPayload::kJoinCodeLength)
        co_await joinGroup(code);
}
