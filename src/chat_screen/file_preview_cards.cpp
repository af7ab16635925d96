/*
 * Builds the widgets that stand for a file in a chat: fixed cards for the states of a download,
 * and live previews for images and videos. The cards share one painted base and a few label
 * helpers, and they report taps only through callbacks. The previews start loading in their
 * constructors and finish in coroutines that hold the widget by QPointer, checking it after each
 * wait before they touch it. Both can be told to look again, and do so only after a result that
 * leaves room for another try. The video preview also shares its stills through a cache and a
 * thumbnailer.
 */
#include "chat_screen/file_preview_cards.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include "chat/download_failure_rules.h"
#include "chat/file_preview_choice.h"
#include "chat/image_preview_data.h"
#include "l10n/app_localizations.h"
#include "platform/image_decoding.h"
#include "platform/video_thumbnailer.h"
#include "storage/thumbnail_cache.h"
#include "theme/app_theme.h"
#include "utils/time_scale.h"
#include "widgets/press_and_hold.h"
#include "widgets/spinner.h"

using namespace std::chrono_literals;

namespace {

// A rounded card; a tap anywhere outside its buttons runs onTap.
class Card : public QWidget
{
public:
    // The height comes from the file type and the width stretches from 160 upwards. An empty onTap
    // installs no tap target, so such a card does not answer a tap itself.
    Card(const QString &fileType, QColor fill, std::optional<QColor> border, std::function<void()> onTap,
         QWidget *parent)
        : QWidget(parent),
          m_fill(fill),
          m_border(border)
    {
        setFixedHeight(static_cast<int>(FilePreviewChoice::targetPreviewHeight(fileType)));
        setMinimumWidth(160);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The bubble around the card handles its presses: a tap runs the
        // card's own, a long press or a right click opens the message's sheet.
        if (onTap)
            new TapTarget(this, std::move(onTap));
        layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->setSpacing(4);
        layout->setAlignment(Qt::AlignCenter);
    }

    // Public so that the builders below can add their rows to it directly.
    QVBoxLayout *layout;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(m_border ? QPen(*m_border, 1) : Qt::NoPen);
        p.setBrush(m_fill);
        // The half-pixel inset centres the 1-pixel border on the pixel grid and keeps it inside
        // the widget; without it the outer half would be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }

private:
    QColor m_fill;
    std::optional<QColor> m_border;
};

// A glyph on a rounded tile (48 by 48 when the card is tall enough).
QWidget *iconTile(AppIcon icon, QColor colour, int size, QWidget *parent)
{
    auto *tile = new QLabel(parent);
    tile->setFixedSize(size, size);
    tile->setAlignment(Qt::AlignCenter);
    // The glyph is half the tile: 24 pixels on a tile of 48, and 14 on one of 28.
    tile->setPixmap(AppIcons::pixmap(icon, size / 2, colour));
    // HexArgb keeps the alpha of 28 in the colour's name; the default format drops it and the tile
    // would be painted solid.
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(QColor(colour.red(), colour.green(), colour.blue(), 28).name(QColor::HexArgb)));
    return tile;
}

// Picks the tile to suit the card's height: 48 where the type's preview is at least 150 high,
// otherwise 28, which leaves a short card room for its text.
int tileSize(const QString &fileType)
{
    return FilePreviewChoice::targetPreviewHeight(fileType) >= 150 ? 48 : 28;
}

// The colour goes through the palette, which leaves the style sheet free for chip() to add a
// background. PlainText keeps markup in a file name from being interpreted.
QLabel *text(const QString &value, int size, QColor colour, QWidget *parent, bool bold = false)
{
    auto *label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(size);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// A text() label on a rounded ground of the same colour at low alpha, so a caller gives one colour
// for both.
QLabel *chip(const QString &value, QColor colour, QWidget *parent)
{
    auto *label = text(value, 11, colour, parent);
    label->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 2px 8px;")
                             .arg(QColor(colour.red(), colour.green(), colour.blue(), 28).name(QColor::HexArgb)));
    return label;
}

void addCentred(QVBoxLayout *layout, QWidget *widget)
{
    layout->addWidget(widget, 0, Qt::AlignHCenter);
}

} // namespace

// Shows the place in the queue exactly as given; the card takes no tap.
QWidget *FilePreviewCards::queued(const QString &fileType, int position, QWidget *parent)
{
    const AppLocalizations t = AppLocalizations::of();
    auto *card = new Card(fileType, QColor(AppTheme::cardFill), std::nullopt, {}, parent);
    card->setObjectName(QStringLiteral("queuedCard"));
    addCentred(card->layout, iconTile(AppIcon::speed, QColor(AppTheme::textSecondary), tileSize(fileType), card));
    addCentred(card->layout, text(t.queuing(), 13, QColor(AppTheme::textPrimary), card, true));
    addCentred(card->layout, chip(t.queuePosition() + QStringLiteral(": ") + QString::number(position),
                                  QColor(AppTheme::textSecondary), card));
    return card;
}

QWidget *FilePreviewCards::prepareDownload(const QString &fileType, std::function<void()> onTap, QWidget *parent)
{
    const AppLocalizations t = AppLocalizations::of();
    auto *card = new Card(fileType, QColor(AppTheme::cardFill), std::nullopt, std::move(onTap), parent);
    card->setObjectName(QStringLiteral("prepareDownloadCard"));
    addCentred(card->layout, iconTile(AppIcon::download, QColor(AppTheme::accent), tileSize(fileType), card));
    addCentred(card->layout, text(t.downloading(), 13, QColor(AppTheme::textPrimary), card, true));
    addCentred(card->layout, chip(t.tapToDownload(), QColor(AppTheme::accent), card));
    return card;
}

QWidget *FilePreviewCards::loading(std::function<void()> onTap, QWidget *parent)
{
    const AppLocalizations t = AppLocalizations::of();
    // This state is not told the file's type, so the card takes the height of a document card.
    auto *card = new Card(QStringLiteral("document"), QColor(AppTheme::cardFill), std::nullopt, std::move(onTap), parent);
    card->setObjectName(QStringLiteral("loadingCard"));
    auto *tile = new QWidget(card);
    tile->setFixedSize(48, 48);
    auto *spinnerLayout = new QVBoxLayout(tile);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(new Spinner(QColor(AppTheme::accent), 28, 3, tile), 0, Qt::AlignCenter);
    addCentred(card->layout, tile);
    addCentred(card->layout, text(t.fileLoading(), 13, QColor(AppTheme::textPrimary), card, true));
    auto *hint = text(t.clickToRetry(), 11, QColor(AppTheme::textSecondary), card);
    hint->setWordWrap(true);
    // Wrapping is on, and the limit of two lines keeps a long translation from pushing the card's
    // other rows out.
    hint->setMaximumHeight(hint->fontMetrics().lineSpacing() * 2);
    addCentred(card->layout, hint);
    return card;
}

// The card itself takes no tap, since retrying and showing the details are separate buttons. Both
// callbacks may be empty.
QWidget *FilePreviewCards::downloadFailed(const QString &fileType, const QString &fileName, int retryCount,
                                          std::function<void()> onRetry, std::function<void()> onDetails,
                                          QWidget *parent)
{
    const AppLocalizations t = AppLocalizations::of();
    auto *card = new Card(fileType, QColor(AppTheme::failedCardFill), std::nullopt, {}, parent);
    card->setObjectName(QStringLiteral("downloadFailedCard"));
    // Tighter than the card's usual 4, because this state stacks up to four rows in the same
    // height.
    card->layout->setSpacing(2);
    auto *head = new QWidget(card);
    auto *headLayout = new QHBoxLayout(head);
    headLayout->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(head);
    icon->setPixmap(AppIcons::pixmap(AppIcon::errorOutline, 18, QColor(AppTheme::error)));
    headLayout->addWidget(icon);
    headLayout->addWidget(text(t.downloadFailed(), 13, QColor(AppTheme::error), head, true));
    addCentred(card->layout, head);
    auto *name = text(QString(), 11, QColor(AppTheme::textSecondary), card);
    // The label is created empty first, because its own font metrics are needed to elide the name
    // to 220 pixels. Cutting in the middle keeps the extension.
    name->setText(name->fontMetrics().elidedText(fileName, Qt::ElideMiddle, 220));
    addCentred(card->layout, name);
    // The line appears from the first retry on. The 3 is part of the text, so a count of 2 reads
    // 2/3; it must be changed by hand if the number of retries changes.
    if (retryCount >= 1) {
        auto *retried = text(t.retried() + QLatin1Char(' ') + QString::number(retryCount) + QStringLiteral("/3 ")
                                 + t.times(),
                             11, QColor(AppTheme::textTertiary), card);
        retried->setObjectName(QStringLiteral("retriedLine"));
        addCentred(card->layout, retried);
    }
    auto *buttons = new QWidget(card);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 4, 0, 0);
    auto *retry = new QPushButton(t.retry(), buttons);
    retry->setObjectName(QStringLiteral("retryButton"));
    auto *details = new QPushButton(t.details(), buttons);
    details->setObjectName(QStringLiteral("detailsButton"));
    for (QPushButton *b : {retry, details}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %1;"
                                        " border-radius: 6px; padding: 3px 10px; font-size: 11px; }")
                             .arg(QColor(AppTheme::error).name()));
        row->addWidget(b);
    }
    QObject::connect(retry, &QPushButton::clicked, card, [onRetry] { if (onRetry) onRetry(); });
    QObject::connect(details, &QPushButton::clicked, card, [onDetails] { if (onDetails) onDetails(); });
    addCentred(card->layout, buttons);
    return card;
}

// The whole card is the retry control here, without buttons: a tap anywhere on it runs onTap.
QWidget *FilePreviewCards::notFound(const QString &fileType, std::function<void()> onTap, QWidget *parent)
{
    const AppLocalizations t = AppLocalizations::of();
    auto *card = new Card(fileType, QColor(AppTheme::failedCardFill), QColor(AppTheme::warning), std::move(onTap), parent);
    card->setObjectName(QStringLiteral("notFoundCard"));
    auto *head = new QWidget(card);
    auto *headLayout = new QHBoxLayout(head);
    headLayout->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(head);
    icon->setPixmap(AppIcons::pixmap(AppIcon::refresh, 18, QColor(AppTheme::warning)));
    headLayout->addWidget(icon);
    headLayout->addWidget(text(t.retryDownload(), 13, QColor(AppTheme::warning), head, true));
    addCentred(card->layout, head);
    auto *hint = text(t.fileNotExistsOrExpired(), 11, QColor(AppTheme::textSecondary), card);
    hint->setWordWrap(true);
    addCentred(card->layout, hint);
    return card;
}

QWidget *FilePreviewCards::retryWaiting(const QString &fileType, int retry, QWidget *parent)
{
    auto *card = new Card(fileType, QColor(AppTheme::cardFill), QColor(AppTheme::warning), {}, parent);
    card->setObjectName(QStringLiteral("retryWaitingCard"));
    // The text takes three lines in some languages: a short card gives it all its room.
    if (tileSize(fileType) == 48)
        addCentred(card->layout, iconTile(AppIcon::refresh, QColor(AppTheme::warning), 48, card));
    // The wording comes from the failure rules, so this card only wraps and places it.
    auto *line = text(DownloadFailureRules::retryWaitingText(retry), 12, QColor(AppTheme::textPrimary), card);
    line->setObjectName(QStringLiteral("retryWaitingText"));
    line->setWordWrap(true);
    addCentred(card->layout, line);
    return card;
}

QWidget *FilePreviewCards::document(const QString &name, QWidget *parent, int width)
{
    auto *card = new Card(QStringLiteral("document"), QColor(AppTheme::documentCardFill), QColor(AppTheme::border), {},
                          parent);
    card->setObjectName(QStringLiteral("documentCard"));
    // Overrides the stretching width and the type-based height that Card has set, giving an exact
    // size.
    card->setFixedSize(width, 150);
    addCentred(card->layout, iconTile(AppIcon::description, QColor(AppTheme::accent), 48, card));
    auto *label = text(QString(), 12, QColor(AppTheme::textPrimary), card);
    const QMargins margins = card->layout->contentsMargins();
    // The room left for the name inside the card's margins of 12: a width of 200 leaves 176. The
    // same value is used for breaking the text and for the label's limit, so the two agree.
    const int nameWidth = width - margins.left() - margins.right();
    label->setText(inTwoLines(name, label->font(), nameWidth));
    label->setMaximumWidth(nameWidth);
    addCentred(card->layout, label);
    return card;
}

// Breaks a name by hand into at most two lines. QTextLayout finds how much fits on the first line,
// and only the remainder is elided, so the start of the name is never shortened.
QString FilePreviewCards::inTwoLines(const QString &name, const QFont &font, int width)
{
    QTextLayout layout(name, font);
    QTextOption option;
    // Breaks at a word boundary if there is one and anywhere if not, since a file name may have no
    // spaces at all.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    // The line's length is known only after its width has been set. It is read here as a plain
    // number, which is all the rest of the method needs.
    const int firstLength = first.textLength();
    layout.endLayout();
    // The whole name fits on the first line, so it is returned unchanged and without a line break.
    if (firstLength >= name.size())
        return name;
    // Cut in its middle, so that the end of the name and its extension stay.
    const QString rest = name.mid(firstLength);
    // If 25 of 40 characters fit, those 25 form the first line, trimmed of the space at the break,
    // and the other 15 are elided to the same width on the second.
    return name.left(firstLength).trimmed() + QLatin1Char('\n')
           + QFontMetrics(font).elidedText(rest, Qt::ElideMiddle, width);
}

// ---- image

QSize ImagePreviewWidget::boxFor(std::optional<QSizeF> displaySize)
{
    // Without a known size the box is 150 by 150. Each side is then clamped on its own, so the box
    // can differ from the picture in shape: 800 by 20 becomes 500 by 40. paintEvent() makes up for
    // that by cropping.
    const QSizeF size = displaySize.value_or(QSizeF(150, 150));
    return QSize(static_cast<int>(std::clamp(size.width(), 60.0, 500.0)),
                 static_cast<int>(std::clamp(size.height(), 40.0, 150.0)));
}

ImagePreviewWidget::ImagePreviewWidget(const std::optional<QByteArray> &bytes, std::optional<QSizeF> displaySize,
                                       const QString &path, QWidget *parent)
    : QWidget(parent),
      m_path(path),
      m_box(boxFor(displaySize))
{
    setObjectName(QStringLiteral("imagePreview"));
    // Ready-made bytes are used only when the display size came with them; otherwise, or if they
    // do not decode, the pixmap stays null and the file is tried.
    if (bytes && displaySize)
        m_pixmap.loadFromData(*bytes, "PNG");
    if (m_pixmap.isNull()) {
        auto *spinner = new Spinner(QColor(AppTheme::textTertiary), 20, 2, this);
        // Centres the 20-pixel spinner by hand, as there is no layout: in a box of 150 it sits at
        // 65. m_box is used because the widget gets its size only at the end.
        spinner->move((m_box.width() - 20) / 2, (m_box.height() - 20) / 2);
        m_spinner = spinner;
        if (!path.isEmpty() && QFileInfo(path).isFile())
            showFile();
    }
    setFixedSize(m_box);
}

// Repeats the decoding only if the last attempt left m_awaitsLook set, which showFile() does for
// faults other than Fault::File. The flag is cleared first, so repeated calls do not start several
// decodings.
void ImagePreviewWidget::lookAgain()
{
    if (!m_awaitsLook)
        return;
    m_awaitsLook = false;
    if (m_spinner)
        m_spinner->show();
    showFile();
}

void ImagePreviewWidget::showFile()
{
    // Twice the box, as the preview's PNG, for a sharp picture on a dense screen.
    const ImageDecoding::Bound bound{m_box * 2, Qt::KeepAspectRatioByExpanding, ImagePreviewData::kMaxSide};
    // The lambda captures nothing and takes its values as parameters. A coroutine copies its
    // parameters into its frame, whereas captures would live in the temporary lambda and be gone
    // after the first suspension.
    [](QPointer<ImagePreviewWidget> self, QString path, ImageDecoding::Bound bound) -> QCoro::Task<> {
        auto decoding = ImageDecoding::decode(path, ImageDecoding::BoundRule::Given, bound);
        ImageDecoding::Picture picture = co_await std::move(decoding);
        // The widget may have been destroyed while the decoding ran; nothing of it may be touched
        // before this check.
        if (!self)
            co_return;
        if (!picture.image.isNull()) {
            self->m_pixmap = QPixmap::fromImage(std::move(picture.image));
            // The spinner is no longer needed once there is a picture. The QPointer member turns
            // null by itself, and deleting a null pointer is harmless.
            delete self->m_spinner.data();
            self->update();
        } else if (picture.fault != ImageDecoding::Fault::File) {
            // The fault does not lie with the file itself, so a later lookAgain() may succeed. The
            // spinner is only hidden, ready to be shown again.
            self->m_awaitsLook = true;
            if (self->m_spinner)
                self->m_spinner->hide();
        }
        // Sent after success and failure alike, so a listener learns that the attempt is over, not
        // that there is a picture.
        Q_EMIT self->fileDecoded();
    }(QPointer<ImagePreviewWidget>(this), m_path, bound);
}

void ImagePreviewWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    if (m_pixmap.isNull()) {
        p.fillRect(rect(), QColor(AppTheme::imagePlaceholder));
        return;
    }
    // Cover: fill the box, cut what sticks out.
    const QSizeF scaled = QSizeF(m_pixmap.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    // The part that sticks out is shared by both sides: a 300 by 150 picture in a 100 by 100 box
    // scales to 200 by 100 and starts at x = -50. The clip path cuts off the rest.
    const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                        scaled.height());
    p.drawPixmap(target, m_pixmap, QRectF(m_pixmap.rect()));
}

// ---- video

VideoGifPreview::VideoGifPreview(QString videoPath, QString videoUrl, ThumbnailCache *cache,
                                 VideoThumbnailer *thumbnailer, std::function<QString(const QString &)> absoluteUrl,
                                 QWidget *parent)
    : QWidget(parent),
      m_path(std::move(videoPath)),
      m_url(std::move(videoUrl)),
      m_cache(cache),
      m_thumbnailer(thumbnailer)
{
    setObjectName(QStringLiteral("videoPreview"));
    // Stills are cached under the local path if there is one, otherwise under the absolute
    // address, so the key stays the same for the life of the widget.
    m_key = !m_path.isEmpty() ? m_path : absoluteUrl(m_url);
    setMinimumSize(120, 90);
    setMaximumSize(500, 150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(150);
    // Without both helpers no search can run. Passing empty bytes ends the loading state and
    // leaves the unavailable picture.
    if (!m_cache || !m_thumbnailer) {
        show(QByteArray());
        return;
    }
    if (!m_path.isEmpty()) {
        // The memory space, the queue or another tile may make the still.
        connect(m_thumbnailer, &VideoThumbnailer::stillMade, this,
                [this](const QString &videoPath, const QByteArray &png) {
                    // The signal is sent for any video, so the path is compared in absolute form.
                    // A tile that already has its picture ignores later stills.
                    if (hasPicture() || videoPath != QFileInfo(m_path).absoluteFilePath())
                        return;
                    m_cache->insert(m_key, png);
                    show(png);
                });
    }
    // Started last, when the key, the size and the connection are in place. The first search may
    // wait for a still that is being made elsewhere.
    search(QPointer<VideoGifPreview>(this), true);
}

// True only for a tile that has settled on an error and has a local path to try. The thumbnailer's
// memory decides the rest: no entry or a real still is worth a look, while an empty entry records
// a failure that would only repeat.
bool VideoGifPreview::awaitsAnotherLook() const
{
    if (m_loading || !m_error || !m_cache || !m_thumbnailer || m_path.isEmpty())
        return false;
    const std::optional<QByteArray> known = m_thumbnailer->known(m_path);
    return !known || !known->isEmpty();
}

void VideoGifPreview::lookAgain()
{
    if (!awaitsAnotherLook())
        return;
    // Set before the search starts, so a second call is turned away by awaitsAnotherLook() while
    // this one is running.
    m_loading = true;
    m_error = false;
    update();
    // Passing false skips the polling, so a repeated look goes on at once to making the still.
    search(QPointer<VideoGifPreview>(this), false);
}

// Settles the tile on the given PNG bytes. Empty or undecodable bytes leave a null picture, and
// that is what sets the error state.
void VideoGifPreview::show(const QByteArray &bytes)
{
    // A still that came meanwhile stays over a search that found none.
    if (bytes.isEmpty() && hasPicture()) {
        m_loading = false;
        return;
    }
    m_picture.loadFromData(bytes, "PNG");
    m_loading = false;
    m_error = m_picture.isNull();
    update();
    Q_EMIT searchFinished();
}

// Tries the cheap sources before the costly one: the cache, the thumbnailer's memory, a wait for
// others, and only then making a still. The caller must have checked that the cache and the
// thumbnailer exist, as both are dereferenced at once.
QCoro::Task<> VideoGifPreview::search(QPointer<VideoGifPreview> self, bool waitForQueue)
{
    // Everything needed later is taken from the widget before the first suspension, since self may
    // be null afterwards. The two references require the helpers to outlive the search.
    ThumbnailCache &cache = *self->m_cache;
    VideoThumbnailer &thumbnailer = *self->m_thumbnailer;
    const QString key = self->m_key;
    const QString path = self->m_path;
    if (const auto bytes = cache.get(key); bytes && !bytes->isEmpty()) {
        self->show(*bytes);
        co_return;
    }
    const bool hasFile = !path.isEmpty() && QFileInfo(path).isFile();
    // A still made before for another view of the file, or the tool's
    // failure on it: nothing to wait for.
    if (const std::optional<QByteArray> known = hasFile ? thumbnailer.known(path) : std::nullopt) {
        // Only a real still goes into the cache; an empty result is a remembered failure and is
        // just shown.
        if (!known->isEmpty())
            cache.insert(key, *known);
        self->show(*known);
        co_return;
    }
    if (hasFile && waitForQueue) {
        // Looks up to 30 times at intervals of 100 ms, nominally 3 seconds in all, for a still
        // made by someone else, before this tile asks for one itself.
        for (int i = 0; i < 30; ++i) {
            auto pause = TimeScale::sleep(std::chrono::milliseconds(100));
            co_await std::move(pause);
            // Either the tile is gone or the stillMade slot has already filled it; in both cases
            // there is nothing left to do.
            if (!self || self->hasPicture())
                co_return;
            if (const auto bytes = cache.get(key); bytes && !bytes->isEmpty()) {
                self->show(*bytes);
                co_return;
            }
        }
    }
    // Neither a file nor an address, so the tile settles on the unavailable picture.
    if (path.isEmpty() && self->m_url.isEmpty()) {
        self->show(QByteArray());
        co_return;
    }
    QByteArray picture;
    // A missing or zero-byte file is not handed to the thumbnailer. A tile with only an address
    // also gets past here with an empty picture, because stills are made from local files alone.
    if (hasFile && QFileInfo(path).size() >= 1) {
        auto making = thumbnailer.thumbnailPng(path);
        picture = co_await std::move(making);
    }
    if (!self)
        co_return; // a closed tile stores nothing
    // Failures stay out of the cache, so a key found there with bytes stands for a still.
    if (!picture.isEmpty())
        cache.insert(key, picture);
    self->show(picture);
}

// Draws one of three states, tested in this order: loading, a still with a play mark, and
// unavailable. Loading comes first, so a new look hides the earlier error.
void VideoGifPreview::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    const QPointF centre = QRectF(rect()).center();
    if (m_loading) {
        p.fillRect(rect(), QColor(AppTheme::videoPlaceholder));
        p.setPen(QPen(Qt::white, 2));
        // Qt counts angles in sixteenths of a degree, hence the factor 16: the arc starts at
        // twelve o'clock and runs 270 degrees anticlockwise, leaving a quarter open.
        p.drawArc(QRectF(centre.x() - 10, centre.y() - 10, 20, 20), 90 * 16, 270 * 16);
        return;
    }
    if (!m_picture.isNull()) {
        p.fillRect(rect(), QColor(AppTheme::videoBackdrop));
        // Unlike the image preview, this shows the whole still: 320 by 240 in a tile of 300 by 150
        // becomes 200 by 150, with 50 pixels of backdrop on each side.
        const QSizeF fitted = QSizeF(m_picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        p.drawPixmap(QRectF(centre.x() - fitted.width() / 2, centre.y() - fitted.height() / 2, fitted.width(),
                            fitted.height()),
                     m_picture, QRectF(m_picture.rect()));
        // Drawn over the still and before the play mark, so the veil tones down the picture and
        // not the white triangle.
        p.fillRect(rect(), QColor::fromRgba(AppTheme::videoVeil));
        QPainterPath play;
        // The triangle reaches 14 to the left and 22 to the right of the centre, because its mass
        // lies towards the flat side and would look off-centre with equal distances.
        play.moveTo(centre + QPointF(-14, -20));
        play.lineTo(centre + QPointF(22, 0));
        play.lineTo(centre + QPointF(-14, 20));
        play.closeSubpath();
        p.fillPath(play, Qt::white);
        return;
    }
    p.fillRect(rect(), QColor(AppTheme::videoUnavailable));
    // A camera with a stroke through it.
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(centre.x() - 16, centre.y() - 10, 22, 20), 3, 3);
    QPainterPath lens;
    // The lens starts at x = 6, where the 22-pixel body that begins at -16 ends, and widens to the
    // right. The path is left open on the body's side.
    lens.moveTo(centre + QPointF(6, -4));
    lens.lineTo(centre + QPointF(16, -10));
    lens.lineTo(centre + QPointF(16, 10));
    lens.lineTo(centre + QPointF(6, 4));
    p.drawPath(lens);
    // Drawn last, so the stroke crosses both the body and the lens.
    p.drawLine(centre + QPointF(-18, -14), centre + QPointF(18, 14));
}
