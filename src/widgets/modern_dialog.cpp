/*
 * Builds the shared confirm, input and busy dialogs and turns the way they close into a result.
 * Each dialog body is a DialogCard, which paints the white card and its shadow and lays the
 * content out inside. The ModernDialog functions find the navigator from the context, show a body
 * on it and get a route back; buttons end the dialog by closing that route with a value. The show
 * functions that return a task wait for the route to close and read the value's type to tell an
 * answer from a dismissal. Busy dialogs are also recorded in one list shared by the process, from
 * which dismiss picks the one to close.
 */
#include "widgets/modern_dialog.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <memory>

#include "theme/app_theme.h"
#include "widgets/labels.h"
#include "widgets/soft_shadow.h"
#include "widgets/spinner.h"

namespace {

// The shadow lies 10 below the card and blurs 20 around it.
constexpr int kShadowTop = 12;
constexpr int kShadowSide = 20;
// A blur of 20 moved down by 10 reaches 30 below the card and 10 above it, so 32 and 12 leave room
// for it. The layout margins and the painted card both use these values and must stay in step.
constexpr int kShadowBottom = 32;

QFrame *horizontalLine(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(AppTheme::cssColour(AppTheme::divider)));
    return line;
}

QFrame *verticalLine(QWidget *parent)
{
    auto *line = new QFrame(parent);
    // 56 is the fixed height of DialogButton, so the line spans the whole button row.
    line->setFixedSize(1, 56);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(AppTheme::cssColour(AppTheme::divider)));
    return line;
}

// The title wraps, so its height depends on the card's width; DialogCard::heightForWidth takes
// that into account.
QLabel *titleLabel(const QString &text, QWidget *parent)
{
    return Labels::make(text, {.pixelSize = 20, .weight = 600, .colour = AppTheme::textPrimary,
                               .alignment = Qt::AlignHCenter, .wordWrap = true},
                        parent);
}

// The handles of the open busy dialogs, with the context each was opened for.
struct LoadingHandle
{
    // QPointers become null when their object is destroyed, so an entry may outlive the screen,
    // the navigator or the dialog.
    QPointer<QWidget> context;
    QPointer<Navigator> navigator;
    QPointer<DialogRoute> route;
};
// Created on first use and shared by all contexts. There is no lock, so it belongs to the GUI
// thread like the widgets it points to.
QList<LoadingHandle> &loadingHandles()
{
    static QList<LoadingHandle> handles;
    return handles;
}

// Drops an entry once its dialog is gone and its context or navigator is gone too. A closed dialog
// whose context and navigator both live keeps its entry, and a later dismiss may take that entry
// without closing anything.
void pruneLoadingHandles()
{
    auto &handles = loadingHandles();
    handles.erase(std::remove_if(handles.begin(), handles.end(),
                                 [](const LoadingHandle &h) {
                                     const bool routeGone = !h.route || !h.route->isOpen();
                                     return routeGone && (!h.context || !h.navigator);
                                 }),
                  handles.end());
}

} // namespace

// ---------------------------------------------------------------------------

DialogCard::DialogCard(int cardWidth, int radius, QWidget *parent)
    : QWidget(parent), m_body(new QWidget(this)), m_cardWidth(cardWidth), m_radius(radius)
{
    // The widget is larger than the card; without this the area around the rounded corners and the
    // shadow would not let the background through.
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    // Keeps body() inside the white rectangle that paintEvent draws with the same margins.
    layout->setContentsMargins(kShadowSide, kShadowTop, kShadowSide, kShadowBottom);
    layout->setSpacing(0);
    layout->addWidget(m_body);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Parent layouts ask for heightForWidth only when the size policy carries this flag, and
    // wrapped texts need it to get their full height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Makes the buttons children of a new row widget, so callers may create them without a parent. The
// equal stretch of 1 gives both the same share of the width beside the dividing line.
void DialogCard::addButtonRow(QBoxLayout *layout, QAbstractButton *left, QAbstractButton *right, QWidget *parent)
{
    layout->addWidget(horizontalLine(parent));
    auto *row = new QWidget(parent);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    left->setParent(row);
    right->setParent(row);
    // Only DialogButton paints ink that could spill over the card's rounded corner; other button
    // types are placed as they are.
    if (auto *b = qobject_cast<DialogButton *>(left))
        b->setCorner(Qt::BottomLeftCorner);
    if (auto *b = qobject_cast<DialogButton *>(right))
        b->setCorner(Qt::BottomRightCorner);
    rowLayout->addWidget(left, 1);
    rowLayout->addWidget(verticalLine(row));
    rowLayout->addWidget(right, 1);
    layout->addWidget(row);
}

// One flag governs both the outside click and Escape. The width limit covers the shadow as well: a
// card of 400 gives 400 + 2 * 20 = 440.
DialogOptions DialogCard::dialogOptions(bool dismissible) const
{
    DialogOptions o;
    o.barrierDismissible = dismissible;
    o.escapeDismissible = dismissible;
    o.maxWidth = m_cardWidth + 2 * kShadowSide;
    return o;
}

// The preferred width is the full card with its side margins, and the height follows from wrapping
// the content at that width.
QSize DialogCard::sizeHint() const
{
    const int w = m_cardWidth + 2 * kShadowSide;
    return QSize(w, heightForWidth(w));
}

QSize DialogCard::minimumSizeHint() const
{
    // Lets a narrow window squeeze the card to 240, so the widget to 280, while a card narrower
    // than 240 keeps its own width as the minimum. The height stays 0 here because it depends on
    // the width finally given.
    const int w = std::min(m_cardWidth, 240) + 2 * kShadowSide;
    return QSize(w, 0);
}

// The width includes the shadow margins. They are the layout's own contents margins, so the
// returned height includes them too.
int DialogCard::heightForWidth(int width) const
{
    QLayout *l = layout();
    if (l->hasHeightForWidth())
        return l->totalHeightForWidth(width);
    // Reached when nothing in the layout changes height with width; the plain size hint is then
    // enough.
    return l->totalSizeHint().height();
}

void DialogCard::paintEvent(QPaintEvent *)
{
    // The shadow goes first and the white card over it, so only the part outside the card stays
    // visible.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(kShadowSide, kShadowTop, -kShadowSide, -kShadowBottom);
    // Black at 10 %, 10 below the card, blurred over 20.
    paintSoftShadow(p, card, m_radius, Qt::black, 0.1, 20, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, m_radius, m_radius);
}

// ---------------------------------------------------------------------------

IconBadge::IconBadge(AppIcon icon, QColor colour, int diameter, int glyphSize, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_colour(std::move(colour)), m_glyphSize(glyphSize)
{
    setFixedSize(diameter, diameter);
}

void IconBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The alpha is set on a copy; m_colour stays as given for the glyph.
    QColor fill = m_colour;
    fill.setAlphaF(0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(rect());
    // Centres the glyph in both directions, which works with one offset because the badge is
    // square: (64 - 32) / 2 = 16.
    const qreal off = (width() - m_glyphSize) / 2.0;
    p.drawPixmap(QPointF(off, off), AppIcons::pixmap(m_icon, m_glyphSize, m_colour, devicePixelRatioF()));
}

// ---------------------------------------------------------------------------

DialogButton::DialogButton(const QString &label, bool isPrimary, bool isDestructive, QWidget *parent)
    : QAbstractButton(parent), m_isPrimary(isPrimary), m_isDestructive(isDestructive),
      m_hoverAnimation(new QVariantAnimation(this))
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(56);
    QFont f = font();
    f.setPixelSize(16);
    f.setWeight(isPrimary ? QFont::DemiBold : QFont::Medium);
    setFont(f);
    m_hoverAnimation->setDuration(200);
    // Each animation step stores the hover strength, from 0 to 1, and asks for a repaint;
    // paintEvent reads m_hover.
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_hover = v.toReal();
        update();
    });
}

// isDestructive matters only for a primary button; a secondary one is grey text either way.
QColor DialogButton::labelColour() const
{
    if (m_isPrimary)
        return QColor::fromRgba(m_isDestructive ? AppTheme::error : AppTheme::accent);
    return QColor::fromRgba(AppTheme::textSecondary);
}

QSize DialogButton::sizeHint() const
{
    // 16 of room on each side of the label; the height repeats the fixed height set in the
    // constructor.
    return QSize(fontMetrics().horizontalAdvance(text()) + 32, 56);
}

void DialogButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    // Restarts from the current strength, not from 0, so a pointer that returns during the
    // fade-out causes no jump. leaveEvent does the same in the other direction.
    m_hoverAnimation->stop();
    m_hoverAnimation->setStartValue(m_hover);
    m_hoverAnimation->setEndValue(1.0);
    m_hoverAnimation->start();
}

void DialogButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hoverAnimation->stop();
    m_hoverAnimation->setStartValue(m_hover);
    m_hoverAnimation->setEndValue(0.0);
    m_hoverAnimation->start();
}

void DialogButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = labelColour();
    // Pressing and hovering add up: a pressed button under the pointer reaches 0.14 + 0.06 = 0.20,
    // and one half faded in has 0.03.
    const qreal ink = (isDown() ? 0.14 : 0.0) + 0.06 * m_hover;
    if (ink > 0 && isEnabled()) {
        QPainterPath clip;
        const QRectF r = rect();
        // Equals the radius the confirm and input dialogs pass to DialogCard; if that changes, the
        // ink no longer follows the card's corner.
        constexpr qreal radius = 20;
        clip.addRect(r);
        if (m_corner) {
            QPainterPath corner;
            // Cuts away the sliver between the square corner and the quarter circle. For a right
            // button 200 wide and 56 high, the square starts at (180, 36) with side 20, and the
            // circle fills the box from (160, 16) to (200, 56). What the square has beyond the
            // circle is taken off the clip.
            const bool left = *m_corner == Qt::BottomLeftCorner;
            const QRectF square(left ? r.left() : r.right() - radius, r.bottom() - radius, radius, radius);
            corner.addRect(square);
            QPainterPath round;
            round.addEllipse(QRectF(left ? r.left() : r.right() - 2 * radius, r.bottom() - 2 * radius, 2 * radius,
                                    2 * radius));
            clip = clip.subtracted(corner.subtracted(round));
        }
        QColor fill = colour;
        fill.setAlphaF(ink);
        p.fillPath(clip, fill);
    }
    // A disabled button shows no ink and a fainter label.
    QColor pen = colour;
    if (!isEnabled())
        pen.setAlphaF(0.4);
    p.setPen(pen);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---------------------------------------------------------------------------

QColor ModernDialogWidget::iconColour(AppIcon icon)
{
    switch (icon) {
    case AppIcon::errorOutline:
        return QColor::fromRgba(AppTheme::error);
    case AppIcon::warning:
        return QColor::fromRgba(AppTheme::dialogWarning);
    default:
        return QColor::fromRgba(AppTheme::accent);
    }
}

// The widget never closes itself; its buttons just run the two callbacks. Both must be set, as
// they are called without a check and an empty std::function throws when called. openConfirmDialog
// fills in closing actions where the caller gave none.
ModernDialogWidget::ModernDialogWidget(const QString &title, const QString &message, const QString &confirmText,
                                       const QString &cancelText, bool isDestructive, std::optional<AppIcon> icon,
                                       std::function<void()> onConfirm, std::function<void()> onCancel,
                                       QWidget *parent)
    : DialogCard(400, 20, parent)
{
    setObjectName(QStringLiteral("modernDialog"));
    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(24);
    // Without an icon neither the badge nor the gap below it is added, so the title moves up.
    if (icon) {
        layout->addWidget(new IconBadge(*icon, iconColour(*icon), 64, 32, body()), 0, Qt::AlignHCenter);
        layout->addSpacing(8);
    }
    auto *texts = new QVBoxLayout();
    // The side margins belong to the texts alone; the button row below runs to the card's edges.
    texts->setContentsMargins(24, 0, 24, 0);
    texts->setSpacing(0);
    QLabel *titleText = titleLabel(title, body());
    titleText->setObjectName(QStringLiteral("dialogTitle"));
    texts->addWidget(titleText);
    texts->addSpacing(16);
    QLabel *messageText = Labels::make(message, {.pixelSize = 15, .colour = AppTheme::textSecondary,
                                                 .alignment = Qt::AlignHCenter, .wordWrap = true, .lineHeight = 1.5},
                                       body());
    messageText->setObjectName(QStringLiteral("dialogMessage"));
    texts->addWidget(messageText);
    layout->addLayout(texts);
    layout->addSpacing(24);

    // Created without a parent; addButtonRow hands both buttons to its row.
    m_cancel = new DialogButton(cancelText, false, false);
    m_cancel->setObjectName(QStringLiteral("dialogCancel"));
    m_confirm = new DialogButton(confirmText, true, isDestructive);
    m_confirm->setObjectName(QStringLiteral("dialogConfirm"));
    addButtonRow(layout, m_cancel, m_confirm, body());
    connect(m_confirm, &QAbstractButton::clicked, this, [onConfirm] { onConfirm(); });
    connect(m_cancel, &QAbstractButton::clicked, this, [onCancel] { onCancel(); });
}

// ---------------------------------------------------------------------------

InputDialogWidget::InputDialogWidget(const QString &title, const QString &label, const QString &hint,
                                     const std::optional<QString> &initialValue, const QString &confirmText,
                                     const QString &cancelText, Validator validator, AppIcon icon, QWidget *parent)
    : DialogCard(400, 20, parent), m_validator(std::move(validator))
{
    setObjectName(QStringLiteral("inputDialog"));
    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(24);
    layout->addWidget(new IconBadge(icon, QColor::fromRgba(AppTheme::accent), 64, 32, body()), 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    auto *titleBox = new QVBoxLayout();
    titleBox->setContentsMargins(24, 0, 24, 0);
    QLabel *titleText = titleLabel(title, body());
    titleText->setObjectName(QStringLiteral("dialogTitle"));
    titleBox->addWidget(titleText);
    layout->addLayout(titleBox);

    auto *fieldBox = new QVBoxLayout();
    fieldBox->setContentsMargins(24, 16, 24, 24);
    fieldBox->setSpacing(6);
    m_label = Labels::make(label, {.pixelSize = 13, .weight = 500, .colour = AppTheme::textSecondary}, body());
    m_label->setObjectName(QStringLiteral("fieldLabel"));
    fieldBox->addWidget(m_label);
    m_field = new QLineEdit(body());
    m_field->setObjectName(QStringLiteral("dialogField"));
    m_field->setPlaceholderText(hint);
    m_field->setText(initialValue.value_or(QString()));
    const QString accent = AppTheme::cssColour(AppTheme::accent);
    const QString red = AppTheme::cssColour(AppTheme::error);
    // The border grows from 1 to 2 on focus while the padding shrinks by 1, so the text does not
    // move: 1 + 12 = 2 + 11 above and below, 1 + 14 = 2 + 13 at the sides. The error rules match
    // the dynamic property that setError sets.
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit { background: white; border: 1px solid %1; border-radius: 12px;"
                       " padding: 12px 14px; font-size: 15px; color: %4; }"
                       "QLineEdit:focus { border: 2px solid %2; padding: 11px 13px; }"
                       "QLineEdit[error=\"true\"] { border: 1px solid %3; }"
                       "QLineEdit[error=\"true\"]:focus { border: 2px solid %3; }")
            .arg(AppTheme::cssColour(AppTheme::border), accent, red, AppTheme::cssColour(AppTheme::textPrimary)));
    fieldBox->addWidget(m_field);
    m_errorLabel = Labels::make(QString(), {.pixelSize = 12, .colour = AppTheme::error, .wordWrap = true}, body());
    m_errorLabel->setObjectName(QStringLiteral("fieldError"));
    // A hidden widget takes no room in the layout, so the card grows only when there is an error
    // to show.
    m_errorLabel->hide();
    fieldBox->addWidget(m_errorLabel);
    layout->addLayout(fieldBox);

    m_cancel = new DialogButton(cancelText, false, false);
    m_cancel->setObjectName(QStringLiteral("dialogCancel"));
    m_confirm = new DialogButton(confirmText, true, false);
    m_confirm->setObjectName(QStringLiteral("dialogConfirm"));
    addButtonRow(layout, m_cancel, m_confirm, body());
    // Focus given to the dialog lands in the text field.
    setFocusProxy(m_field);

    connect(m_confirm, &QAbstractButton::clicked, this, &InputDialogWidget::handleConfirm);
    connect(m_field, &QLineEdit::returnPressed, this, &InputDialogWidget::handleConfirm);
    connect(m_cancel, &QAbstractButton::clicked, this, &InputDialogWidget::cancelled);
    // An error stays until the next edit. The check on m_error spares the restyling while the user
    // types without an error shown.
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        if (m_error)
            setError(std::nullopt);
    });
}

// Validates and reports the trimmed text, so "  abc " counts as "abc", while the field keeps what
// was typed. With no validator any text passes, even an empty one. Success only emits accepted;
// closing is left to the receiver, which openInputDialog connects.
void InputDialogWidget::handleConfirm()
{
    const QString trimmed = m_field->text().trimmed();
    std::optional<QString> error = m_validator ? m_validator(trimmed) : std::nullopt;
    if (error) {
        setError(std::move(error));
        return;
    }
    Q_EMIT accepted(trimmed);
}

// Shows the error, or clears it when given none. m_error is set first because the steps below read
// it.
void InputDialogWidget::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    m_label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                               .arg(AppTheme::cssColour(m_error ? AppTheme::error : AppTheme::textSecondary)));
    m_field->setProperty("error", m_error.has_value());
    // Style sheet selectors on a property are not evaluated again when the property changes;
    // unpolishing and polishing applies the matching border.
    m_field->style()->unpolish(m_field);
    m_field->style()->polish(m_field);
    // The error line changes the height the card needs.
    updateGeometry();
}

// ---------------------------------------------------------------------------

LoadingDialogWidget::LoadingDialogWidget(const QString &message, QWidget *parent) : DialogCard(280, 20, parent)
{
    setObjectName(QStringLiteral("loadingDialog"));
    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    layout->addWidget(new Spinner(QColor::fromRgba(AppTheme::accent), 36, 4, body()), 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    m_message = Labels::make(message, {.pixelSize = 15, .colour = AppTheme::textSecondary,
                                       .alignment = Qt::AlignHCenter, .wordWrap = true},
                             body());
    m_message->setObjectName(QStringLiteral("loadingMessage"));
    layout->addWidget(m_message);
}

QString LoadingDialogWidget::message() const
{
    // This label was made without a line height, so its text is the message itself and not markup.
    return m_message->text();
}

// ---------------------------------------------------------------------------

DialogRoute *ModernDialog::openConfirmDialog(QWidget *context, const QString &title, const QString &message,
                                             const QString &confirmText, const QString &cancelText,
                                             const ConfirmDialogOptions &options)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        return nullptr;
    // The buttons' callbacks are needed to build the widget, and the widget is needed to get the
    // route. The shared holder breaks this circle: the callbacks keep it, and it is filled in
    // after showDialog. Its QPointer turns null when the route is destroyed, so a late click does
    // nothing.
    auto route = std::make_shared<QPointer<DialogRoute>>();
    // An action from the caller replaces the closing step, so the dialog then stays open until
    // something else closes its route.
    std::function<void()> confirm = options.onConfirm;
    if (!confirm)
        confirm = [route] {
            if (*route)
                (*route)->close(true);
        };
    std::function<void()> cancel = options.onCancel;
    if (!cancel)
        cancel = [route] {
            if (*route)
                (*route)->close(false);
        };
    auto *widget = new ModernDialogWidget(title, message, confirmText, cancelText, options.isDestructive,
                                          options.icon, std::move(confirm), std::move(cancel));
    *route = navigator->showDialog(widget, widget->dialogOptions(true));
    return *route;
}

QCoro::Task<std::optional<bool>> ModernDialog::showConfirmDialog(QWidget *context, QString title, QString message,
                                                                 QString confirmText, QString cancelText,
                                                                 ConfirmDialogOptions options)
{
    // The texts are taken by value because the coroutine can outlive the caller's strings. The
    // context is used only here, before the wait.
    QPointer<DialogRoute> route = openConfirmDialog(context, title, message, confirmText, cancelText, options);
    QCoro::Task<QVariant> closing = DialogRoute::waitClosed(route);
    const QVariant result = co_await closing;
    // The type separates a "no" from no answer: close(false) yields a bool, while a dismissal
    // carries none and would also read as false through toBool.
    if (result.typeId() == QMetaType::Bool)
        co_return result.toBool();
    co_return std::nullopt;
}

DialogRoute *ModernDialog::openInputDialog(QWidget *context, const QString &title, const QString &label,
                                           const QString &hint, AppIcon icon, const QString &confirmText,
                                           const QString &cancelText, InputDialogWidget::Validator validator,
                                           const std::optional<QString> &initialValue)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        return nullptr;
    auto *widget =
        new InputDialogWidget(title, label, hint, initialValue, confirmText, cancelText, std::move(validator), icon);
    // The signals can be connected after showing because this widget reports through signals and
    // needs no callbacks at construction.
    QPointer<DialogRoute> route = navigator->showDialog(widget, widget->dialogOptions(true));
    // The route is the connection's context, so the connection ends with it. Confirming closes
    // with the text as the result; cancelling below closes without one.
    QObject::connect(widget, &InputDialogWidget::accepted, route, [route](const QString &text) {
        if (route)
            route->close(text);
    });
    QObject::connect(widget, &InputDialogWidget::cancelled, route, [route] {
        if (route)
            route->close();
    });
    return route;
}

QCoro::Task<std::optional<QString>> ModernDialog::showInputDialog(QWidget *context, QString title, QString label,
                                                                  QString hint, AppIcon icon, QString confirmText,
                                                                  QString cancelText,
                                                                  InputDialogWidget::Validator validator,
                                                                  std::optional<QString> initialValue)
{
    QPointer<DialogRoute> route = openInputDialog(context, title, label, hint, icon, confirmText, cancelText,
                                                  std::move(validator), initialValue);
    QCoro::Task<QVariant> closing = DialogRoute::waitClosed(route);
    const QVariant result = co_await closing;
    // Checking the type keeps a confirmed empty text apart from a cancel: the first gives an empty
    // string, the second none.
    if (result.typeId() == QMetaType::QString)
        co_return result.toString();
    co_return std::nullopt;
}

DialogRoute *ModernDialog::showLoadingDialog(QWidget *context, const QString &message)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        return nullptr;
    // Old entries are cleared on each opening, so the list does not keep those of destroyed
    // screens.
    pruneLoadingHandles();
    auto *widget = new LoadingDialogWidget(message);
    // Neither an outside click nor Escape closes a busy dialog; the code that opened it has to,
    // usually through dismiss.
    DialogRoute *route = navigator->showDialog(widget, widget->dialogOptions(false));
    loadingHandles().append(LoadingHandle{context, navigator, route});
    return route;
}

void ModernDialog::dismiss(QWidget *context)
{
    pruneLoadingHandles();
    auto &handles = loadingHandles();
    // By handle only: another caller's busy dialog on the same navigator is
    // not this caller's to close.
    qsizetype index = -1;
    // New entries are appended, so searching from the end finds the latest one for this context.
    // After two openings, the first dismiss takes the second dialog.
    for (qsizetype i = handles.size() - 1; i >= 0 && index < 0; --i)
        if (handles[i].context == context)
            index = i;
    if (index < 0)
        return;
    // The entry leaves the list before the route closes, so anything that runs during closing sees
    // the list without it.
    const QPointer<DialogRoute> route = handles.takeAt(index).route;
    if (route && route->isOpen())
        route->close();
}
