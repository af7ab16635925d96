/*
 * Builds the storage and download-error cards and puts them on the navigator as dialogs. The card
 * builders only lay out widgets and connect buttons to the callbacks they are given, so they know
 * nothing of routes. The show functions wrap those callbacks with closing(), which needs the route
 * before it exists; a small heap holder bridges that gap. The order is fixed: allocate the holder,
 * build the card around it, tie the holder's life to the card, and fill it in once the navigator
 * has returned a route.
 */
#include "chat_screen/download_dialogs.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/navigator.h"

namespace {

// Makes a wrapping label with a pixel-sized font. The defaults give an ordinary 13-pixel body
// line, so callers pass only what differs, such as 17 and bold for a title.
QLabel *line(const QString &text, QWidget *parent, int size = 13, bool bold = false, QRgb colour = AppTheme::textPrimary)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // paths and file names
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(size);
    font.setBold(bold);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(colour).name()));
    return label;
}

// Makes a button in one of two looks: raised puts white text on a fill of the given colour,
// otherwise the colour is used for the text on a transparent ground.
QPushButton *action(const QString &text, QRgb colour, QWidget *parent, bool raised = false)
{
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(raised ? QStringLiteral("QPushButton { color: white; background: %1; border: none;"
                                                  " border-radius: 8px; padding: 6px 14px; }")
                                       .arg(QColor(colour).name())
                                 : QStringLiteral("QPushButton { color: %1; background: transparent; border: none;"
                                                  " padding: 6px 10px; }")
                                       .arg(QColor(colour).name()));
    return button;
}

// The layout is installed on the card's body, so widgets added to it later must have that body, or
// a child of it, as their parent.
QVBoxLayout *bodyLayout(DialogCard *card)
{
    auto *layout = new QVBoxLayout(card->body());
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(6);
    return layout;
}

// Puts the card on the context's navigator and hands the new route to wire. Returns null when
// there is no navigator, and the card is then already deleted, so callers must not touch it after
// this call.
DialogRoute *show(QWidget *context, DialogCard *card, const std::function<void(DialogRoute *)> &wire)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) {
        // No route has taken the card, so it is freed here. Its destroyed signal also frees the
        // route holder that the show functions allocated.
        delete card;
        return nullptr;
    }
    DialogRoute *route = navigator->showDialog(card, card->dialogOptions(true));
    // The buttons' callbacks read the holder that wire fills in, so this must happen before the
    // user can press one.
    wire(route);
    return route;
}

// Closes the dialog, then runs the step.
std::function<void()> closing(QPointer<DialogRoute> *route, std::function<void()> step)
{
    return [route, step] {
        // Closing may take the card, and this callable with it.
        const std::function<void()> run = step;
        // The holder is deleted together with the card, so it is read once into a local before
        // close() and not looked at again.
        const QPointer<DialogRoute> dialog = *route;
        if (dialog)
            dialog->close();
        // An empty step is allowed and makes a button that only closes the dialog.
        if (run)
            run();
    };
}

} // namespace

// Lays out a title, a scrolling column of figures and a row of three buttons. The figures are a
// snapshot turned into text here, so an open card does not follow later changes. formatBytes is
// called for each size without a check and must not be empty; the other callbacks may be.
DialogCard *DownloadDialogs::storageCard(const StorageFigures &f, std::function<QString(qint64)> formatBytes,
                                         std::function<void()> onResetDownloads,
                                         std::function<void()> onClearRecords, std::function<void()> onClose)
{
    const AppLocalizations t = AppLocalizations::of();
    auto *card = new DialogCard(440);
    card->setObjectName(QStringLiteral("storageInfoDialog"));
    QVBoxLayout *layout = bodyLayout(card);
    layout->addWidget(line(t.debugInfoTitle(), card->body(), 17, true));

    // The figures scroll on their own, while the title above and the buttons below stay in view.
    // Horizontal scrolling is off because the labels wrap at the column's width.
    auto *scroll = new QScrollArea(card->body());
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the fill off here and on the column, the card's own background shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto *column = new QWidget(scroll);
    column->setAutoFillBackground(false);
    auto *lines = new QVBoxLayout(column);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    lines->addWidget(line(t.permanentStorageDirectory(), column, 13, true));
    QLabel *path = line(f.rootPath, column, 12, false, AppTheme::textSecondary);
    path->setObjectName(QStringLiteral("storagePath"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    // Replaces the font that line() had set, so the pixel size has to be given again on the
    // fixed-width font.
    path->setFont(mono);
    // Lets the user select the path with the mouse and copy it.
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(path);
    lines->addSpacing(6);
    lines->addWidget(line(t.storageUsage(), column, 13, true));
    lines->addWidget(line(t.chatData(formatBytes(f.storage.chatSize)), column));
    lines->addWidget(line(t.memoryData(formatBytes(f.storage.memorySize)), column));
    lines->addWidget(line(t.userData(formatBytes(f.storage.userDataSize)), column));
    lines->addWidget(line(t.fileCache(formatBytes(f.storage.fileCacheSize)), column));
    lines->addWidget(line(t.totalSize(formatBytes(f.storage.totalSize)), column, 13, true));
    lines->addSpacing(6);
    lines->addWidget(line(t.fileCacheStats(), column, 13, true));
    lines->addWidget(line(t.totalFiles(f.cache.totalFiles), column));
    lines->addWidget(line(t.validFiles(f.cache.validFiles), column));
    lines->addWidget(line(t.invalidFiles(f.cache.invalidFiles), column));
    lines->addSpacing(6);
    lines->addWidget(line(t.deduplicationDiagnostics(), column, 13, true));
    lines->addWidget(line(t.processedMessageIds(f.processedMessageIds), column));
    lines->addWidget(line(t.timestampRecords(f.timestampRecords), column));
    lines->addWidget(line(t.interfaceMessages(f.interfaceMessages), column));
    lines->addWidget(line(t.websocketConnectionStatus(f.connected ? t.websocketConnected() : t.websocketDisconnected()),
                          column));
    // The line is left out when no message time is known. Whole minutes are shown by integer
    // division: 150 seconds give 2, and 59 seconds give 0.
    if (f.lastMessageReceivedAt) {
        QLabel *last = line(t.lastMessageReceived(f.lastMessageReceivedAt->secsTo(QDateTime::currentDateTime()) / 60),
                            column);
        last->setObjectName(QStringLiteral("lastMessageLine"));
        lines->addWidget(last);
    }
    // Takes up spare height at the bottom, so the lines stay together at the top of the column.
    lines->addStretch();
    // The scroll area takes ownership of the column, which is handed over once its layout is
    // complete.
    scroll->setWidget(column);
    scroll->setMinimumHeight(360);
    layout->addWidget(scroll);

    auto *row = new QHBoxLayout;
    QPushButton *reset = action(QStringLiteral("重置下载状态"), AppTheme::warning, card->body());
    reset->setIcon(AppIcons::icon(AppIcon::refresh, QColor(AppTheme::warning), 16));
    reset->setObjectName(QStringLiteral("resetDownloadsButton"));
    QPushButton *clear = action(t.clearDeduplicationRecords(), AppTheme::accent, card->body());
    clear->setObjectName(QStringLiteral("clearRecordsButton"));
    QPushButton *close = action(t.close(), AppTheme::textSecondary, card->body());
    close->setObjectName(QStringLiteral("closeButton"));
    row->addWidget(reset);
    row->addStretch();
    row->addWidget(clear);
    row->addWidget(close);
    layout->addLayout(row);
    // The card is the context object of these connections, so they end with it, and an empty
    // callback turns a press into a no-op.
    QObject::connect(reset, &QPushButton::clicked, card, [onResetDownloads] { if (onResetDownloads) onResetDownloads(); });
    QObject::connect(clear, &QPushButton::clicked, card, [onClearRecords] { if (onClearRecords) onClearRecords(); });
    QObject::connect(close, &QPushButton::clicked, card, [onClose] { if (onClose) onClose(); });
    return card;
}

// Shows the storage card with all three buttons closing the dialog first. Returns null, with the
// card and the holder freed, when the context has no navigator.
DialogRoute *DownloadDialogs::showStorageInfo(QWidget *context, const StorageFigures &figures,
                                              std::function<QString(qint64)> formatBytes,
                                              std::function<void()> onResetDownloads,
                                              std::function<void()> onClearRecords)
{
    // Lives on the heap because the callbacks need its address now, while the route comes only
    // from show(). It starts out null, and as a QPointer it turns null again if the route is
    // destroyed.
    auto *route = new QPointer<DialogRoute>;
    DialogCard *card = storageCard(figures, std::move(formatBytes), closing(route, std::move(onResetDownloads)),
                                   closing(route, std::move(onClearRecords)), closing(route, {}));
    // Connected before show(), so the holder is freed on every way the card can go, including its
    // deletion for want of a navigator.
    QObject::connect(card, &QObject::destroyed, [route] { delete route; });
    return show(context, card, [route](DialogRoute *r) { *route = r; });
}

// Lays out a heading, one row for each detail, a box of suggestions and the buttons. It closes
// nothing by itself; showDownloadErrorDetails() passes callbacks that do.
DialogCard *DownloadDialogs::errorCard(const DownloadErrorDetails &details, std::function<void()> onClose,
                                       std::function<void()> onResetAll, std::function<void()> onRetry)
{
    const AppLocalizations t = AppLocalizations::of();
    auto *card = new DialogCard(400);
    card->setObjectName(QStringLiteral("downloadErrorDialog"));
    QVBoxLayout *layout = bodyLayout(card);
    auto *title = new QHBoxLayout;
    auto *icon = new QLabel(card->body());
    icon->setPixmap(AppIcons::pixmap(AppIcon::errorOutline, 22, QColor(AppTheme::error)));
    title->addWidget(icon);
    title->addWidget(line(t.downloadErrorDetails(), card->body(), 17, true));
    title->addStretch();
    layout->addLayout(title);
    layout->addSpacing(6);
    for (const auto &[label, value] : details.rows()) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 4, 0, 4);
        QLabel *name = line(label + QLatin1Char(':'), card->body(), 12, false, AppTheme::textDetailName);
        QFont medium = name->font();
        medium.setWeight(QFont::Medium);
        name->setFont(medium);
        // One fixed width for the names makes the values line up in a column; the top alignment
        // keeps a name beside the first line of a wrapped value.
        name->setFixedWidth(70);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QLabel *text = line(value, card->body(), 12);
        text->setObjectName(QStringLiteral("detailValue"));
        // Limits a value to three lines with 2 pixels to spare: at a line spacing of 15 the limit
        // is 47 pixels. Longer text is cut off, not elided.
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 3 + 2);
        row->addWidget(name);
        row->addWidget(text, 1);
        layout->addLayout(row);
    }
    auto *box = new QWidget(card->body());
    box->setObjectName(QStringLiteral("actionsBox"));
    // The selector names the box, so the background and the rounding do not spread to the labels
    // inside it.
    box->setStyleSheet(QStringLiteral("#actionsBox { background: %1; border-radius: 8px; }")
                           .arg(AppTheme::cssColour(AppTheme::mutedFill)));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 10, 12, 10);
    boxLayout->addWidget(line(t.availableActions(), box, 12, true));
    // These lines are plain text for the reader; the actions themselves are on the buttons below.
    for (const QString &a : {t.manualRetryDownload(), t.resetAllDownloadStates(), t.checkNetworkConnection()})
        boxLayout->addWidget(line(QStringLiteral("• ") + a, box, 12, false, AppTheme::textSecondary));
    layout->addSpacing(6);
    layout->addWidget(box);

    auto *row = new QHBoxLayout;
    QPushButton *close = action(t.close(), AppTheme::textSecondary, card->body());
    close->setObjectName(QStringLiteral("closeButton"));
    QPushButton *reset = action(t.resetAllDownloads(), AppTheme::warning, card->body());
    reset->setObjectName(QStringLiteral("resetAllButton"));
    // The only raised button of the row, which marks retrying as the main action.
    QPushButton *retry = action(t.retryDownload(), AppTheme::accent, card->body(), true);
    retry->setObjectName(QStringLiteral("retryButton"));
    row->addStretch();
    row->addWidget(close);
    row->addWidget(reset);
    row->addWidget(retry);
    layout->addSpacing(6);
    layout->addLayout(row);
    QObject::connect(close, &QPushButton::clicked, card, [onClose] { if (onClose) onClose(); });
    QObject::connect(reset, &QPushButton::clicked, card, [onResetAll] { if (onResetAll) onResetAll(); });
    QObject::connect(retry, &QPushButton::clicked, card, [onRetry] { if (onRetry) onRetry(); });
    return card;
}

DialogRoute *DownloadDialogs::showDownloadErrorDetails(QWidget *context, const DownloadErrorDetails &details,
                                                       std::function<void()> onResetAll, std::function<void()> onRetry)
{
    // The same holder pattern as in showStorageInfo(): the callbacks get the address first, the
    // card's destruction frees it, and show() fills it in.
    auto *route = new QPointer<DialogRoute>;
    DialogCard *card = errorCard(details, closing(route, {}), closing(route, std::move(onResetAll)),
                                 closing(route, std::move(onRetry)));
    QObject::connect(card, &QObject::destroyed, [route] { delete route; });
    return show(context, card, [route](DialogRoute *r) { *route = r; });
}
