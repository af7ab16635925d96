/*
 * Builds the update dialog from a version check's result and runs what its buttons start. The
 * helper finds a navigator, shows the dialog and hands it its route, which the dialog needs to
 * close itself and to know whether it is still shown. Updating puts a loading dialog on top,
 * awaits the version service, then closes an optional dialog, keeps a forced one, or opens an
 * error dialog whose retry starts the update again. Since the dialog can disappear during that
 * wait, the code after it checks a guarded pointer before touching members.
 */
#include "widgets/force_update_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "config/debug_config.h"
#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/labels.h"

namespace {

QPushButton *textButton(const QString &label, QRgb colour, QWidget *parent)
{
    auto *b = new QPushButton(label, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none;"
                                    " border-radius: 8px; padding: 10px 14px; font-size: 16px; }"
                                    "QPushButton:hover { background: %2; }")
                         .arg(AppTheme::cssColour(colour), AppTheme::cssColour(AppTheme::textButtonHover)));
    return b;
}

// Passing std::nullopt as the icon leaves a button with text alone.
QPushButton *raisedButton(const QString &label, QRgb colour, std::optional<AppIcon> icon, QWidget *parent)
{
    auto *b = new QPushButton(label, parent);
    b->setCursor(Qt::PointingHandCursor);
    if (icon) {
        b->setIcon(AppIcons::icon(*icon, Qt::white, 18));
        b->setIconSize(QSize(18, 18));
    }
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                                    " padding: 12px 24px; font-size: 16px; font-weight: 600; }")
                         .arg(AppTheme::cssColour(colour)));
    return b;
}

QWidget *titleRow(AppIcon icon, int iconSize, QColor colour, int spacing, const QString &title, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(new IconView(icon, iconSize, colour, row));
    QLabel *text = Labels::make(title, {.pixelSize = 20, .weight = 700, .colour = AppTheme::textPrimary, .wordWrap = true},
                                row);
    text->setObjectName(QStringLiteral("updateTitle"));
    // The stretch gives the title the width left beside the icon, so a long one wraps within the
    // row.
    layout->addWidget(text, 1);
    return row;
}

// A scroll area as tall as its content at the width it gets; it scrolls only
// when the window allows less.
class FitScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    bool hasHeightForWidth() const override { return true; }
    // For a width of 392, no frame and a 12 px scroll bar, the content is measured at 380. Without
    // a widget the height is 0.
    int heightForWidth(int width) const override
    {
        QWidget *w = widget();
        if (!w)
            return 0;
        // Measured as if the scroll bar took its room, so that showing it
        // never makes the content wrap taller than measured.
        const int inner = width - 2 * frameWidth() - verticalScrollBar()->sizeHint().width();
        const int h = w->hasHeightForWidth() ? w->heightForWidth(inner) : w->sizeHint().height();
        return h + 2 * frameWidth();
    }
    QSize sizeHint() const override
    {
        // The height is taken at the content's preferred width; a layout that gives another width
        // asks heightForWidth() again.
        const int w = widget() ? widget()->sizeHint().width() : 0;
        return QSize(w, heightForWidth(w));
    }
    // The low minimum lets the layout squeeze the area in a small window, so that the content
    // scrolls and the buttons below keep their room.
    QSize minimumSizeHint() const override { return QSize(0, 48); }
};

// The could-not-open dialog.
class UpdateErrorDialog : public DialogCard
{
public:
    // Closes nothing by itself: the creator connects cancel and closes the route inside onRetry,
    // as the route exists only after the dialog has been shown. onRetry must hold a callable,
    // because it is called without a check.
    UpdateErrorDialog(std::function<void()> onRetry, QWidget *parent = nullptr) : DialogCard(360, 16, parent)
    {
        setObjectName(QStringLiteral("updateErrorDialog"));
        const AppLocalizations t = AppLocalizations::of();
        auto *layout = new QVBoxLayout(body());
        layout->setContentsMargins(24, 24, 24, 16);
        layout->setSpacing(16);
        layout->addWidget(
            titleRow(AppIcon::errorOutline, 24, QColor::fromRgba(AppTheme::updateWarning), 8, t.updateFailed(), body()));
        layout->addWidget(Labels::make(t.updateFailedMessage(),
                                       {.pixelSize = 14, .colour = AppTheme::textSecondary, .wordWrap = true}, body()));
        auto *buttons = new QHBoxLayout();
        buttons->addStretch(1);
        cancel = textButton(t.cancel(), AppTheme::accent, body());
        cancel->setObjectName(QStringLiteral("updateErrorCancel"));
        retry = raisedButton(t.retry(), AppTheme::accent, std::nullopt, body());
        retry->setObjectName(QStringLiteral("updateErrorRetry"));
        buttons->addWidget(cancel);
        buttons->addWidget(retry);
        layout->addLayout(buttons);
        connect(retry, &QPushButton::clicked, this, [onRetry] { onRetry(); });
    }
    QPushButton *cancel;
    QPushButton *retry;
};

} // namespace

// Keeps a reference to the version service, which must therefore outlive the dialog. The
// parameters are moved into members first, so the body reads m_result and not result.
ForceUpdateDialog::ForceUpdateDialog(VersionCheckResult result, std::function<void()> onRetry,
                                     AppVersionService &versionService, QWidget *parent)
    : DialogCard(440, 16, parent), m_result(std::move(result)), m_onRetry(std::move(onRetry)),
      m_versions(versionService)
{
    setObjectName(QStringLiteral("forceUpdateDialog"));
    const AppLocalizations t = AppLocalizations::of();
    // Decides four things below: the accent tone, the title, whether the warning box appears and
    // whether there is a "later" button.
    const bool forced = m_result.isForceUpdate;
    const QRgb tone = forced ? AppTheme::forcedUpdate : AppTheme::accent;

    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(0);
    layout->addWidget(titleRow(AppIcon::systemUpdate, 28, QColor::fromRgba(tone), 12,
                               forced ? t.forceUpdateRequired() : t.updateAvailable(), body()));
    layout->addSpacing(20);

    // The content scrolls when the window is too low for it.
    auto *scroll = new FitScrollArea(body());
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so its wrapped labels reflow; the horizontal bar
    // can stay off for that reason.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("updateContent"));
    // The id selector keeps the white fill on this widget; a bare background rule would also reach
    // its children, such as the version box.
    content->setStyleSheet(QStringLiteral("QWidget#updateContent { background: white; }"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *versions = new QFrame(content);
    versions->setObjectName(QStringLiteral("versionBox"));
    versions->setStyleSheet(QStringLiteral("QFrame#versionBox { background: %1; border-radius: 8px; }")
                                .arg(AppTheme::cssColour(AppTheme::versionBoxFill)));
    auto *versionLayout = new QVBoxLayout(versions);
    versionLayout->setContentsMargins(12, 12, 12, 12);
    versionLayout->setSpacing(0);
    const Labels::Style caption{.pixelSize = 14, .weight = 500, .colour = AppTheme::textCaption};
    versionLayout->addWidget(Labels::make(t.currentVersion(), caption, versions));
    versionLayout->addSpacing(4);
    QLabel *current = Labels::make(m_result.currentVersion, {.pixelSize = 16, .weight = 700, .colour = AppTheme::textPrimary},
                                   versions);
    current->setObjectName(QStringLiteral("currentVersionValue"));
    versionLayout->addWidget(current);
    versionLayout->addSpacing(8);
    versionLayout->addWidget(Labels::make(t.latestVersion(), caption, versions));
    versionLayout->addSpacing(4);
    QLabel *latest = Labels::make(m_result.latestVersion, {.pixelSize = 16, .weight = 700, .colour = AppTheme::accent},
                                  versions);
    latest->setObjectName(QStringLiteral("latestVersionValue"));
    versionLayout->addWidget(latest);
    column->addWidget(versions);
    column->addSpacing(16);

    // An empty message drops the heading and the spacing along with the text.
    if (!m_result.updateMessage.isEmpty()) {
        auto *description = new QWidget(content);
        description->setObjectName(QStringLiteral("updateDescription"));
        auto *d = new QVBoxLayout(description);
        d->setContentsMargins(0, 0, 0, 0);
        d->setSpacing(8);
        d->addWidget(Labels::make(t.updateDescription(), {.pixelSize = 16, .weight = 600, .colour = AppTheme::textPrimary},
                                  description));
        d->addWidget(Labels::make(m_result.updateMessage,
                                  {.pixelSize = 14, .colour = AppTheme::textDocument, .wordWrap = true, .lineHeight = 1.4},
                                  description));
        column->addWidget(description);
        column->addSpacing(16);
    }

    if (forced) {
        auto *warning = new QFrame(content);
        warning->setObjectName(QStringLiteral("forceUpdateWarning"));
        warning->setStyleSheet(QStringLiteral("QFrame#forceUpdateWarning { background: %1; border: 1px solid %2;"
                                              " border-radius: 8px; }")
                                   .arg(AppTheme::cssColour(AppTheme::updateWarningFill),
                                        AppTheme::cssColour(AppTheme::updateWarningBorder)));
        auto *w = new QHBoxLayout(warning);
        w->setContentsMargins(12, 12, 12, 12);
        w->setSpacing(8);
        w->addWidget(new IconView(AppIcon::warning, 20, QColor::fromRgba(AppTheme::updateWarning), warning), 0, Qt::AlignTop);
        w->addWidget(Labels::make(t.forceUpdateWarning(),
                                  {.pixelSize = 14, .weight = 500, .colour = AppTheme::updateWarningText,
                                   .alignment = Qt::AlignLeft | Qt::AlignTop, .wordWrap = true},
                                  warning),
                     1);
        column->addWidget(warning);
        column->addSpacing(16);
    }
    // Room the measure keeps for a scroll bar goes below the content.
    column->addStretch(1);
    scroll->setWidget(content);
    // Preferred lets the layout shrink the area below its hint, and the flag declares that its
    // height depends on its width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    scroll->setSizePolicy(policy);
    layout->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // In a forced update m_later stays null, so users of laterButton() must check it.
    if (!forced) {
        m_later = textButton(t.later(), AppTheme::textCaption, body());
        m_later->setObjectName(QStringLiteral("updateLater"));
        buttons->addWidget(m_later);
        connect(m_later, &QPushButton::clicked, this, [this] {
            // The route is null until setRoute() is called and again once the route object is
            // destroyed.
            if (m_route)
                m_route->close();
        });
    }
    m_retry = textButton(t.retry(), AppTheme::accent, body());
    m_retry->setObjectName(QStringLiteral("updateRetry"));
    buttons->addWidget(m_retry);
    m_update = raisedButton(t.updateNow(), tone, AppIcon::download, body());
    m_update->setObjectName(QStringLiteral("updateNow"));
    buttons->addWidget(m_update);
    layout->addLayout(buttons);

    connect(m_retry, &QPushButton::clicked, this, [this] {
        // The retry runs after the closing, so a new check may show a new dialog.
        const auto retry = m_onRetry;
        // Only the local copy of the callback is used from here on, because closing the route may
        // destroy this dialog and m_onRetry with it.
        if (m_route)
            m_route->close();
        if (retry)
            retry();
    });
    // The returned task is dropped on purpose: a QCoro task starts at once and runs to its end
    // without being held.
    connect(m_update, &QPushButton::clicked, this, [this] { handleUpdate(); });
}

// Treats an exception and a false result alike: the loading dialog goes and the error dialog
// comes. If this dialog has been closed or destroyed in the meantime, it ends without a further
// step.
QCoro::Task<> ForceUpdateDialog::handleUpdate()
{
    QPointer<ForceUpdateDialog> self(this);
    // Copied into the coroutine's frame, so the service's arguments and the later test of
    // isForceUpdate do not depend on this dialog surviving the wait.
    const VersionCheckResult result = m_result;
    ModernDialog::showLoadingDialog(this, AppLocalizations::of().openingAppStore());
    bool opened = false;
    try {
        opened = co_await m_versions.openUpdatePage(result.downloadUrl, result.appStoreConfig);
    } catch (const std::exception &) {
        // The pointer is tested before isShown(), which reads a member and would be invalid on a
        // destroyed dialog.
        if (self && self->isShown()) {
            ModernDialog::dismiss(self);
            self->showUpdateErrorDialog();
        }
        co_return;
    }
    // Past this check the dialog exists and is open, so the rest may use members directly.
    if (!self || !self->isShown())
        co_return;
    // Has to come before the outcome is handled, so that the loading dialog is gone when this
    // dialog closes or the error dialog opens.
    ModernDialog::dismiss(self);
    if (opened) {
        if (result.isForceUpdate)
            DebugConfig::filteredPrint(QStringLiteral("✅ [VERSION] 已打开应用商店，强制升级对话框保持显示"));
        else if (m_route)
            m_route->close();
        co_return;
    }
    showUpdateErrorDialog();
}

// Does nothing when no navigator is found. Its retry leads back to handleUpdate(), which can end
// here again, so each failed attempt gets a new error dialog.
void ForceUpdateDialog::showUpdateErrorDialog()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        return;
    QPointer<ForceUpdateDialog> self(this);
    // The retry callback must be made before showDialog() returns the route it closes. Both share
    // this holder, which is filled afterwards; the inner QPointer turns null when the route is
    // destroyed.
    auto route = std::make_shared<QPointer<DialogRoute>>();
    auto *dialog = new UpdateErrorDialog([self, route] {
        if (*route)
            (*route)->close();
        // The error dialog is closed first, then the update restarts, provided the update dialog
        // beneath is still open.
        if (self && self->isShown())
            self->handleUpdate();
    });
    *route = navigator->showDialog(dialog, dialog->dialogOptions(true));
    // With the route as context, the connection ends when the route is destroyed.
    connect(dialog->cancel, &QPushButton::clicked, *route, [route] {
        if (*route)
            (*route)->close();
    });
}

QCoro::Task<> ForceUpdateDialogHelper::show(QWidget *context, VersionCheckResult result, std::function<void()> onRetry,
                                            AppVersionService &versions)
{
    // The context may be the navigator itself or a widget from which one can be found.
    Navigator *navigator = qobject_cast<Navigator *>(context);
    if (!navigator)
        navigator = Navigator::of(context);
    if (!navigator)
        co_return;
    // Read before result is moved into the dialog; afterwards the moved-from object should not be
    // relied on.
    const bool forced = result.isForceUpdate;
    auto *dialog = new ForceUpdateDialog(std::move(result), std::move(onRetry), versions);
    DialogOptions options = dialog->dialogOptions(false);
    // The back action (Escape) closes an optional update only.
    options.escapeDismissible = !forced;
    options.aboveAllPages = true;
    QPointer<DialogRoute> route = navigator->showDialog(dialog, options);
    // Until this call isShown() is false and the buttons have no route to close, so it directly
    // follows the showing and precedes the wait.
    dialog->setRoute(route);
    QCoro::Task<QVariant> closing = DialogRoute::waitClosed(route);
    // Suspends until the route closes, whichever button or key caused it; the caller learns that
    // the dialog is over, not what was chosen.
    co_await closing;
}
