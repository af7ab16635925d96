/*
 * Draws the chat's input strip and ties it to a ChatComposer, which holds the state. Typed text
 * goes to the composer through setText(); text it replaces comes back through textReplaced, with a
 * flag that stops the echo. Its changed signal runs refresh(), which rebuilds the attachment tiles
 * and recolours the field and buttons. Sending, pasting and opening the options are only signalled
 * outwards. Painting is shared: the strip paints the field's fill and border, so it has to repaint
 * when the field's focus changes.
 */
#include "chat_screen/chat_composer_widget.h"

#include <QHBoxLayout>
#include <cmath>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "chat/chat_composer.h"
#include "config/debug_config.h"
#include "l10n/transfer_texts.h"
#include "theme/app_theme.h"
#include "widgets/labels.h"

namespace {
// Blends each channel linearly, alpha included: t = 0 gives a, t = 1 gives b. An alpha going from
// 0.1 to 1.0 stands at 0.55 halfway.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}
} // namespace

// --- ComposerTextField

ComposerTextField::ComposerTextField(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setAcceptDrops(false); // dropped files go to the screen's drop target
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // sizeHint() and fitHint() read this margin back, so a new value here needs no change there.
    document()->setDocumentMargin(8);
    // Clear of the rounded ends of the fill the strip paints.
    setViewportMargins(8, 0, 8, 0);
    connect(this, &QPlainTextEdit::textChanged, this, &ComposerTextField::fitHeight);
    fitHeight();
}

void ComposerTextField::keyPressEvent(QKeyEvent *event)
{
    // Paste is caught before the base class sees the key, which would otherwise handle the
    // shortcut itself.
    if (event->matches(QKeySequence::Paste)) {
        DebugConfig::copyPasteDebug(QStringLiteral("检测到粘贴快捷键，开始处理粘贴..."));
        Q_EMIT pasteRequested();
        event->accept();
        return;
    }
    // Key_Return is the main key, Key_Enter the one on the keypad. Only Shift is tested, so
    // Ctrl+Enter sends too.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        Q_EMIT sendRequested();
        return;
    }
    if (enter) { // a plain line break, whatever Shift would insert otherwise
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerTextField::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    if (parentWidget())
        parentWidget()->update(); // the strip draws the focus ring
}

void ComposerTextField::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    if (parentWidget())
        parentWidget()->update();
}

// Accepting everything keeps the menu's Paste available for images and files as well, which a
// plain text field would refuse.
bool ComposerTextField::canInsertFromMimeData(const QMimeData *) const
{
    return true;
}

void ComposerTextField::insertFromMimeData(const QMimeData *)
{
    // The menu's paste: the composer decides what the clipboard gives.
    Q_EMIT pasteRequested();
}

// The height follows the visible lines, held between one and four, so wrapped text counts as well
// as line breaks. With three visible lines of 17 pixels, a margin of 8 and no frame, it is 3 * 17
// + 2 * 8 = 67.
QSize ComposerTextField::sizeHint() const
{
    const int lines = std::clamp(document()->lineCount(), 1, 4);
    int visual = 0;
    // A block that has no laid-out lines yet still counts as one.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        visual += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    const int shown = std::clamp(std::max(lines, visual), 1, 4);
    // A laid-out line can be higher than the font's spacing (fallback fonts).
    int lineHeight = fontMetrics().lineSpacing();
    const QTextLayout *first = document()->firstBlock().layout();
    if (first && first->lineCount() > 0)
        lineHeight = std::max(lineHeight, static_cast<int>(std::ceil(first->lineAt(0).height())));
    const int height = shown * lineHeight + 2 * static_cast<int>(document()->documentMargin()) + 2 * frameWidth();
    return {200, height};
}

void ComposerTextField::setHint(const QString &hint)
{
    // The uncut text is kept, so a field that grows wider can show more of it again.
    m_hint = hint;
    fitHint();
}

void ComposerTextField::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    fitHint();
}

void ComposerTextField::showEvent(QShowEvent *event)
{
    QPlainTextEdit::showEvent(event);
    fitHint();
}

// A wrapped placeholder would show half its second line in a one-line field.
void ComposerTextField::fitHint()
{
    const int room = viewport()->width() - 2 * static_cast<int>(document()->documentMargin());
    // While the field is hidden its width may not be final, so the hint is set whole; showEvent()
    // and resizeEvent() fit it again.
    setPlaceholderText(isVisible() && room > 0 ? fontMetrics().elidedText(m_hint, Qt::ElideRight, room) : m_hint);
}

void ComposerTextField::fitHeight()
{
    setFixedHeight(sizeHint().height());
    // Up to four lines the field grows instead of scrolling.
    const bool full = document()->lineCount() >= 4 || sizeHint().height() < height();
    // Below four lines the bar is forced off, so that it cannot flash up while the field is still
    // growing to its new height.
    setVerticalScrollBarPolicy(full ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// --- RoundIconButton

RoundIconButton::RoundIconButton(AppIcon icon, QWidget *parent, int diameter)
    : QAbstractButton(parent),
      m_icon(icon),
      m_diameter(diameter),
      m_animation(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    setCursor(Qt::PointingHandCursor);
    // The animation delivers only a progress from 0 to 1; each step mixes both colours from it, so
    // fill and glyph stay in step.
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const qreal t = v.toReal();
        m_ground = mix(m_fromGround, m_toGround, t);
        m_glyph = mix(m_fromGlyph, m_toGlyph, t);
        update();
    });
}

void RoundIconButton::setLook(QColor ground, QColor glyph, QColor border, int animateMs)
{
    // The ring is not animated: it takes its new colour at the next paint.
    m_border = border;
    // Only a visible button with a new target animates. A call that repeats the current target
    // goes on below, which stops a running animation and shows its final colours at once.
    if (animateMs > 0 && isVisible() && (ground != m_toGround || glyph != m_toGlyph)) {
        // Starts from the colours shown now, not from the previous target, so a change in
        // mid-animation does not jump.
        m_fromGround = m_ground;
        m_fromGlyph = m_glyph;
        m_toGround = ground;
        m_toGlyph = glyph;
        m_animation->stop();
        m_animation->setDuration(animateMs);
        m_animation->start();
        return;
    }
    // The targets are set along with the shown colours, because the next call compares against
    // them.
    m_animation->stop();
    m_ground = m_toGround = ground;
    m_glyph = m_toGlyph = glyph;
    update();
}

void RoundIconButton::setGlyph(AppIcon icon)
{
    m_icon = icon;
    update();
}

void RoundIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1.5-pixel ring reaches 0.75 pixels to either side of its path; the inset of 1 keeps it
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(m_border.isValid() ? QPen(m_border, 1.5) : Qt::NoPen);
    p.setBrush(m_ground);
    p.drawEllipse(r);
    // The veil lies over the fill but under the glyph, which keeps its full colour while pressed.
    if (isDown()) {
        p.setBrush(QColor::fromRgba(AppTheme::pressedVeil));
        p.setPen(Qt::NoPen);
        p.drawEllipse(r);
    }
    AppIcons::paint(p, QRectF(9, 9, m_diameter - 18, m_diameter - 18), m_icon, m_glyph);
}

// --- AttachmentTile

namespace {
// The red remove button in a tile's corner, painted whole so that no style adds a frame. It
// declares no signals of its own and needs no Q_OBJECT: the tile connects to the inherited
// clicked().
class BadgeButton : public QAbstractButton
{
public:
    explicit BadgeButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(AppTheme::error));
        p.drawEllipse(QRectF(rect()));
        AppIcons::paint(p, QRectF(4, 4, 12, 12), AppIcon::close, Qt::white);
    }
};
} // namespace

// The match is exact and case-sensitive; an empty or unknown type gets the general attachment
// glyph.
AppIcon AttachmentTile::iconFor(const QString &type)
{
    if (type == QLatin1String("image"))
        return AppIcon::image;
    if (type == QLatin1String("video"))
        return AppIcon::videocam;
    if (type == QLatin1String("document"))
        return AppIcon::description;
    if (type == QLatin1String("audio"))
        return AppIcon::audiotrack;
    return AppIcon::attachFile;
}

AttachmentTile::AttachmentTile(const AttachmentRecord &record, QWidget *parent)
    : QWidget(parent),
      m_id(record.id),
      m_type(record.type),
      m_thumbnail(record.thumbnail)
{
    setFixedSize(100, 70);
    auto *layout = new QVBoxLayout(this);
    // The top margin of 38 keeps the labels below the picture area, which paintEvent() draws from
    // y = 1 to y = 37.
    layout->setContentsMargins(6, 38, 6, 3);
    layout->setSpacing(0);
    m_name = new QLabel(this);
    // Plain text, so that a file name containing markup is shown as it is and not rendered.
    m_name->setTextFormat(Qt::PlainText);
    // 88 is the tile's width of 100 less the side margins of 6 each.
    m_name->setText(QFontMetrics(m_name->font()).elidedText(record.name, Qt::ElideRight, 88));
    m_name->setToolTip(Labels::plainToolTip(record.name));
    AppTheme::applyTextStyle(m_name, AppTheme::TextStyle::labelSmall);
    m_size = new QLabel(TransferTexts::formatBytes(record.size), this);
    AppTheme::applyTextStyle(m_size, AppTheme::TextStyle::labelSmall);
    m_size->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssColour(AppTheme::textTertiary)));
    layout->addWidget(m_name);
    layout->addWidget(m_size);
    m_remove = new BadgeButton(this);
    // Placed by hand outside the layout, so it floats over the picture: x = 100 - 22 = 78 leaves a
    // gap of 2 pixels at the right.
    m_remove->move(width() - 22, 2);
    connect(m_remove, &QAbstractButton::clicked, this, [this] { Q_EMIT removeRequested(m_id); });
}

void AttachmentTile::setThumbnail(const QImage &thumbnail)
{
    m_thumbnail = thumbnail;
    update();
}

// Only images show their picture; a video keeps its icon even when its record carries a thumbnail.
bool AttachmentTile::showsPicture() const
{
    return m_type == QLatin1String("image") && !m_thumbnail.isNull();
}

void AttachmentTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-pixel inset puts the 1-pixel border on pixel centres, so its straight edges stay
    // sharp.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(card, Qt::white);
    p.setPen(QPen(QColor(AppTheme::border), 1));
    p.drawPath(card);
    const QRectF upper(1, 1, width() - 2, 36);
    if (showsPicture()) {
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(upper, 7, 7);
        p.setClipPath(clip);
        // The picture covers the area and keeps its proportions; the clip cuts what sticks out. A
        // 400 x 300 picture in the 98 x 36 area becomes 98 x 73.5, losing 18.75 at the top and at
        // the bottom.
        const QSizeF cover = QSizeF(m_thumbnail.size()).scaled(upper.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(upper.center().x() - cover.width() / 2, upper.center().y() - cover.height() / 2,
                            cover.width(), cover.height());
        p.drawImage(target, m_thumbnail);
        p.restore();
    } else {
        AppIcons::paint(p, QRectF(upper.center().x() - 11, upper.center().y() - 11, 22, 22), iconFor(m_type),
                        QColor(AppTheme::textSecondary));
    }
}

// --- AttachmentArea

AttachmentArea::AttachmentArea(ChatComposer &composer, QWidget *parent)
    : QWidget(parent),
      m_composer(composer)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(6);
    auto *head = new QHBoxLayout;
    head->setSpacing(6);
    head->addWidget(new IconView(AppIcon::attachFile, 16, QColor(AppTheme::textSecondary), this));
    m_header = new QLabel(this);
    AppTheme::applyTextStyle(m_header, AppTheme::TextStyle::labelMedium);
    head->addWidget(m_header);
    head->addStretch();
    auto *close = new RoundIconButton(AppIcon::close, this);
    close->setFixedSize(24, 24);
    close->setLook(Qt::transparent, QColor(AppTheme::textSecondary));
    m_close = close;
    connect(m_close, &QAbstractButton::clicked, this, [this] { m_composer.closeAttachmentArea(); });
    head->addWidget(m_close);
    layout->addLayout(head);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedHeight(74);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    m_row = new QWidget;
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(8);
    // The stretch stays last and pushes the tiles to the left; refresh() inserts them in front of
    // it.
    m_rowLayout->addStretch();
    // The scroll area takes ownership of the row, which was created without a parent.
    scroll->setWidget(m_row);
    layout->addWidget(scroll);
    // Only the tile whose picture came: rebuilding the row would drop a ✕ being pressed.
    connect(&m_composer, &ChatComposer::thumbnailDecoded, this, [this](const QString &id) {
        const AttachmentRecord *record = m_composer.attachment(id);
        // A picture can arrive for an attachment that is no longer in the list.
        if (!record)
            return;
        for (AttachmentTile *tile : tiles()) {
            if (tile->attachmentId() == id)
                tile->setThumbnail(record->thumbnail);
        }
    });
    refresh();
}

// The row's children are the only record of the tiles, so no second list can fall out of step.
// They come in the order of creation, which is that of the attachments.
QList<AttachmentTile *> AttachmentArea::tiles() const
{
    return m_row->findChildren<AttachmentTile *>(QString(), Qt::FindDirectChildrenOnly);
}

void AttachmentArea::refresh()
{
    const QList<AttachmentRecord> &records = m_composer.attachments();
    m_header->setText(QStringLiteral("待发送文件 (") + QString::number(records.size()) + QLatin1Char(')'));
    // Deleted at once and not later, so that tiles() finds only the new ones afterwards. The loop
    // runs over a returned list, which the deletions do not change.
    for (AttachmentTile *tile : tiles())
        delete tile;
    for (qsizetype i = 0; i < records.size(); ++i) {
        auto *tile = new AttachmentTile(records.at(i), m_row);
        // The queued call holds its own copy of the id, as the tile may be gone by then. With the
        // area as context, the call is dropped if the area is destroyed first.
        connect(tile, &AttachmentTile::removeRequested, this, [this](const QString &id) {
            // The tile that was pressed goes with the list; let its click finish first.
            QMetaObject::invokeMethod(this, [this, id] { m_composer.removeFileFromPreview(id); }, Qt::QueuedConnection);
        });
        m_rowLayout->insertWidget(static_cast<int>(i), tile);
        tile->show();
    }
    // Both conditions are needed: the area hides when it is closed with files still waiting, and
    // also when the last file is removed.
    setVisible(m_composer.showAttachmentArea() && !records.isEmpty());
}

void AttachmentArea::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(panel, QColor::fromRgba(AppTheme::mutedFill));
}

// --- ChatComposerWidget

QColor ChatComposerWidget::accentFor(bool memoryMode)
{
    return QColor(memoryMode ? AppTheme::memoryModeAccent : AppTheme::accent);
}

ChatComposerWidget::ChatComposerWidget(ChatComposer &composer, QWidget *parent)
    : QWidget(parent),
      m_composer(composer)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    m_area = new AttachmentArea(composer, this);
    layout->addWidget(m_area);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_options = new RoundIconButton(AppIcon::add, this);
    m_field = new ComposerTextField(this);
    m_memory = new RoundIconButton(AppIcon::memory, this);
    m_send = new RoundIconButton(AppIcon::send, this);
    // Aligned to the bottom, the buttons stay level with the last line while the field grows
    // upwards.
    row->addWidget(m_options, 0, Qt::AlignBottom);
    row->addWidget(m_field, 1);
    row->addWidget(m_memory, 0, Qt::AlignBottom);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    layout->addLayout(row);

    connect(m_options, &QAbstractButton::clicked, this, &ChatComposerWidget::optionsRequested);
    connect(m_send, &QAbstractButton::clicked, this, &ChatComposerWidget::sendRequested);
    connect(m_memory, &QAbstractButton::clicked, this, [this] { m_composer.toggleMemoryMode(); });
    connect(m_field, &ComposerTextField::sendRequested, this, &ChatComposerWidget::sendRequested);
    connect(m_field, &ComposerTextField::pasteRequested, this, &ChatComposerWidget::pasteRequested);
    // Hands on what the user types; text that came from the composer is held back by the flag.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingText)
            m_composer.setText(m_field->toPlainText());
    });
    connect(&composer, &ChatComposer::textReplaced, this, [this](const QString &text) {
        // Setting equal text again would still move the cursor and clear the undo history.
        if (m_field->toPlainText() == text)
            return;
        // textChanged is delivered directly, during setPlainText(), so the flag needs to be up
        // only for these calls.
        m_settingText = true;
        m_field->setPlainText(text);
        m_field->moveCursor(QTextCursor::End);
        m_settingText = false;
    });
    connect(&composer, &ChatComposer::changed, this, &ChatComposerWidget::refresh);
    // Shows text the composer already holds, as textReplaced reports only what is replaced from
    // now on.
    m_field->setPlainText(composer.text());
    refresh();
}

// Brings the whole strip in line with the composer. It runs once from the constructor and then on
// every changed(), so costly steps belong behind a check like lookChanged.
void ChatComposerWidget::refresh()
{
    const bool memory = m_composer.memoryMode();
    const QColor accent = accentFor(memory);
    m_area->refresh();
    m_field->setHint(m_composer.hintText());
    const QColor fill = QColor(memory ? AppTheme::memoryModeFieldFill : AppTheme::inputFill);
    const QColor text = memory ? accent : QColor(AppTheme::textPrimary);
    const QColor hint = QColor(memory ? AppTheme::memoryModeHint : AppTheme::textTertiary);
    m_fieldFill = fill;
    // A new style sheet polishes the field again, which is slow: only when
    // the look changes, not on every keystroke that changes canSend.
    const bool lookChanged = !m_lookApplied || *m_lookApplied != memory;
    // The optional is empty before the first call, so the look is applied then whichever mode is
    // on.
    m_lookApplied = memory;
    if (lookChanged)
        applyFieldLook(text, hint);
    // The accent at alpha 26 of 255, about a tenth, gives a pale circle under the full-colour
    // glyph.
    m_options->setLook(QColor(accent.red(), accent.green(), accent.blue(), 26), accent);
    if (memory) {
        m_memory->setGlyph(AppIcon::memoryFilled);
        m_memory->setLook(accent, Qt::white);
    } else {
        m_memory->setGlyph(AppIcon::memory);
        m_memory->setLook(Qt::transparent, accent, accent);
    }
    // With nothing to send the button only turns pale, at alpha 38 of 255 or about 15 %. It is not
    // disabled, so a click still emits sendRequested, as Enter does, and the receiver has to check
    // canSend() itself.
    if (m_composer.canSend())
        m_send->setLook(accent, Qt::white, QColor(), 200);
    else
        m_send->setLook(QColor(accent.red(), accent.green(), accent.blue(), 38), accent, QColor(), 200);
    // The strip paints the background and the field's fill itself, so new colours need a repaint
    // here.
    update();
}

void ChatComposerWidget::applyFieldLook(const QColor &text, const QColor &hint)
{
    // The text colour goes into both the palette and the style sheet, the hint's colour only into
    // the palette. name() writes the colour as #rrggbb, so an alpha value would be lost there.
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, hint);
    m_field->setPalette(palette);
    // The application's style gives text fields a border and a padding that
    // leave no room for a line at the field's height; the strip paints the
    // field's rounded fill itself.
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit, QPlainTextEdit:focus { background: transparent;"
                                          " border: none; padding: 0px; color: %1; }")
                               .arg(text.name()));
}

void ChatComposerWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_composer.memoryMode() ? QColor(AppTheme::memoryModeBackground) : QColor(Qt::white));
    // A faint shadow along the top edge.
    QLinearGradient shade(0, 0, 0, 6);
    // The shade fades out within 6 pixels and so ends inside the layout's top margin of 10.
    shade.setColorAt(0, QColor::fromRgba(AppTheme::composerShade));
    shade.setColorAt(1, Qt::transparent);
    p.fillRect(QRect(0, 0, width(), 6), shade);
    const QRectF field = QRectF(m_field->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height gives a low field fully round ends, and 18 caps the radius as it grows: 33
    // pixels less the inset give 32 and a radius of 16, while 84 give 83 and a radius of 18.
    const qreal radius = std::min<qreal>(18, field.height() / 2);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(m_field->hasFocus() ? QPen(accentFor(m_composer.memoryMode()), 1) : QPen(QColor(AppTheme::border), 1));
    p.setBrush(m_fieldFill);
    p.drawRoundedRect(field, radius, radius);
}
