/*
 * Holds the state behind a media viewer: the list of items, the current page, the visibility of
 * the bars and at most one video player. A page change goes through onPageChanged(), which queues
 * initializeMedia() to replace the player. m_mounted turns false in dispose() or the destructor
 * and silences player and message signals from then on. Saving, sharing and the gallery are
 * coroutines that can outlast the viewer, so they watch it through a QPointer and check that
 * before touching it after a wait.
 */
#include "viewer/media_viewer_state.h"

#include <QFileInfo>
#include <QMetaObject>
#include <algorithm>

#include "l10n/app_localizations.h"
#include "models/record_fields.h"
#include "platform/saved_copy.h"
#include "platform/user_folders.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"

namespace {

const QString kUnknownFile = QStringLiteral("unknown_file");

} // namespace

// The index is clamped into the list, and to 0 for an empty one. The clamp reads m_mediaList, not
// the moved-from parameter, so the class must declare m_mediaList before m_currentIndex.
MediaViewerState::MediaViewerState(QList<QJsonObject> mediaList, int initialIndex, Services services,
                                   QObject *parent)
    : QObject(parent),
      m_mediaList(std::move(mediaList)),
      m_currentIndex(std::clamp(initialIndex, 0, std::max(0, static_cast<int>(m_mediaList.size()) - 1))),
      m_services(std::move(services))
{
    // Signals sent from here reach nobody yet, so the creator has to read the initial state
    // itself.
    initializeMedia();
}

MediaViewerState::~MediaViewerState()
{
    // Cleared first so that releasePlayer() sends no playerChanged from a half-destroyed object.
    m_mounted = false;
    releasePlayer();
}

QJsonObject MediaViewerState::currentItem() const
{
    // value() returns an empty object when the list is empty, which pageOf() then treats as
    // unsupported.
    return m_mediaList.value(m_currentIndex);
}

QString MediaViewerState::counterText() const
{
    return QStringLiteral("%1 / %2").arg(m_currentIndex + 1).arg(count());
}

QString MediaViewerState::titleOf(const QJsonObject &item)
{
    const QString name = item.value(MessageKey::fileName).toString();
    return name.isEmpty() ? QStringLiteral("Media") : name;
}

MediaViewerState::Page MediaViewerState::pageOf(const QJsonObject &item)
{
    const QString type = item.value(MessageKey::fileType).toString();
    if (type == QLatin1String("image"))
        return Page::image;
    if (type == QLatin1String("video"))
        return Page::video;
    return Page::unsupported;
}

bool MediaViewerState::fileExists(const std::optional<QString> &path)
{
    // isFile() is false for a folder, so a path to one counts as missing.
    return path && !path->isEmpty() && QFileInfo(*path).isFile();
}

std::optional<QString> MediaViewerState::getMediaFilePath(const QJsonObject &item)
{
    std::optional<QString> local;
    std::optional<QString> stored;
    if (item.value(MessageKey::localFilePath).isString())
        local = item.value(MessageKey::localFilePath).toString();
    if (item.value(MessageKey::filePath).isString())
        stored = item.value(MessageKey::filePath).toString();
    // A path that exists wins, the local one first. If neither does, a path may still be returned,
    // so callers must test it with fileExists() themselves.
    if (fileExists(local))
        return local;
    if (fileExists(stored))
        return stored;
    return local ? local : stored;
}

bool MediaViewerState::offersGallery(const QJsonObject &item)
{
    return pageOf(item) != Page::unsupported;
}

QString MediaViewerState::downloadsFolder()
{
    if (!UserFolders::hasHome())
        return documentsDownloadsFolder();
    return UserFolders::location(QStandardPaths::DownloadLocation) + QStringLiteral("/Parvela");
}

QString MediaViewerState::documentsDownloadsFolder()
{
    return UserFolders::location(QStandardPaths::DocumentsLocation) + QStringLiteral("/Downloads");
}

// Ends the viewer's activity while the object may live on; a second call does nothing. A copy
// already running continues, but its result message is dropped.
void MediaViewerState::dispose()
{
    if (!m_mounted)
        return;
    m_mounted = false;
    releasePlayer();
}

// --- the one player ---------------------------------------------------------------

void MediaViewerState::releasePlayer()
{
    if (!m_player)
        return;
    // The member is cleared and the connections cut before the delete, so nothing can reach the
    // player while it is being destroyed. The delete is immediate, so this must not run inside one
    // of the player's own signals.
    VideoPlayer *old = m_player;
    m_player = nullptr;
    old->disconnect(this);
    delete old;
    if (m_mounted)
        Q_EMIT playerChanged();
}

// Drops the old player first, whatever the new page is, so paging from a video to an image stops
// the video. A player is made only for a video whose file exists.
void MediaViewerState::initializeMedia()
{
    releasePlayer();
    if (!m_mounted)
        return;
    const QJsonObject item = currentItem();
    if (pageOf(item) != Page::video)
        return;
    const std::optional<QString> path = getMediaFilePath(item);
    if (!fileExists(path))
        return;
    VideoPlayer *player = nullptr;
    try {
        player = m_services.makePlayer ? m_services.makePlayer(*path) : new VideoPlayer(*path);
        // A factory that returns null is turned into an exception, so it ends in the same handler
        // as one that throws: logged, with no player set.
        if (!player)
            throw AppError(QStringLiteral("no player for ") + *path);
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("创建VideoPlayerController错误: ") + AppError::textOf(e));
        m_player = nullptr;
        return;
    }
    player->setParent(this);
    // The limit goes through TimeScale, so a test's time factor shortens it too.
    player->setProgressLimit(TimeScale::scaled(VideoPlayer::kProgressLimit));
    // Set before initialize(), because the handlers below ignore a player that is not the current
    // one. They are connected before it as well, so a signal sent during initialize() is not lost.
    m_player = player;
    connect(player, &VideoPlayer::initialized, this, [this, player] {
        if (m_mounted && m_player == player)
            Q_EMIT playerChanged();
    });
    connect(player, &VideoPlayer::playingChanged, this, [this, player] {
        if (m_mounted && m_player == player)
            Q_EMIT playerChanged();
    });
    connect(player, &VideoPlayer::failed, this, [this, player](const QString &error) {
        Console::print(QStringLiteral("VideoPlayer初始化错误: ") + error);
        if (!m_mounted || m_player != player)
            return;
        // Still inside the player's own signal: let it finish before it goes.
        m_player = nullptr;
        player->disconnect(this);
        player->deleteLater();
        Q_EMIT playerChanged();
    });
    Q_EMIT playerChanged();
    player->initialize();
}

void MediaViewerState::togglePlayback()
{
    if (!m_mounted || !m_player || !m_player->isInitialized())
        return;
    try {
        if (m_player->isPlaying())
            m_player->pause();
        else
            m_player->play();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("视频播放控制错误: ") + AppError::textOf(e));
    }
    // Sent after an error too, so that listeners read the player's actual state again.
    Q_EMIT playerChanged();
}

// --- paging and bars --------------------------------------------------------------

void MediaViewerState::onPageChanged(int index)
{
    // Reporting the current page again is ignored, so it does not restart a playing video.
    if (!m_mounted || index < 0 || index >= count() || index == m_currentIndex)
        return;
    m_currentIndex = index;
    Q_EMIT currentIndexChanged(index);
    // The player is swapped in a later turn of the event loop, after the listeners of the index
    // change have run. The queued call reads the index when it runs, so after quick paging it
    // loads the page that is current then. Qt drops the call if this object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_mounted)
                initializeMedia();
        },
        Qt::QueuedConnection);
}

void MediaViewerState::toggleUI()
{
    m_uiVisible = !m_uiVisible;
    Q_EMIT uiVisibleChanged(m_uiVisible);
}

// Only asks for the page; m_currentIndex moves once onPageChanged() reports it.
void MediaViewerState::nextMedia()
{
    if (canGoNext())
        Q_EMIT pageRequested(m_currentIndex + 1);
}

void MediaViewerState::previousMedia()
{
    if (canGoPrevious())
        Q_EMIT pageRequested(m_currentIndex - 1);
}

// --- the sheet's actions ----------------------------------------------------------

void MediaViewerState::showSnackBar(const QString &text, bool isSuccess)
{
    if (m_mounted)
        Q_EMIT snackBarRequested(text, isSuccess);
}

namespace {

// The caller's layer (not owned), or our own, made once; a running action
// holds the pointer, so our own outlives the viewer until the action ends.
template<typename Own, typename Layer>
std::shared_ptr<Layer> givenOrOwn(Layer *given, std::shared_ptr<Layer> &own)
{
    // The empty deleter leaves ownership with the caller, whose object must therefore outlive any
    // action using it.
    if (given)
        return std::shared_ptr<Layer>(given, [](Layer *) {});
    if (!own)
        own = std::make_shared<Own>();
    return own;
}

} // namespace

std::shared_ptr<ShareSheet> MediaViewerState::shareSheet()
{
    return givenOrOwn<PortalShareSheet>(m_services.shareSheet, m_ownShareSheet);
}

std::shared_ptr<PhotoLibrary> MediaViewerState::photoLibrary()
{
    return givenOrOwn<FolderPhotoLibrary>(m_services.photoLibrary, m_ownPhotoLibrary);
}

// Tells the user about a missing file itself, so the actions simply return on nullopt.
std::optional<QString> MediaViewerState::existingFileOf(const QJsonObject &item)
{
    const std::optional<QString> path = getMediaFilePath(item);
    if (fileExists(path))
        return path;
    showSnackBar(AppLocalizations::of().fileNotExists());
    return std::nullopt;
}

// The item is taken by value, since a reference could dangle once the coroutine suspends. The
// downloads folder is tried first, then the one under documents, and a single message reports the
// final outcome.
QCoro::Task<> MediaViewerState::saveToLocal(QJsonObject item)
{
    QPointer<MediaViewerState> self(this);
    try {
        QString name = item.value(MessageKey::fileName).toString();
        if (name.isEmpty())
            name = kUnknownFile;
        const std::optional<QString> path = existingFileOf(item);
        if (!path)
            co_return;
        const QString source = *path;
        const QString folder = downloadsFolder();
        const QString fallback = kUnknownFile;
        SavedCopy::Outcome copy = co_await SavedCopy::copyIntoAsync(source, folder, name, fallback, false);
        QString place = QStringLiteral("Downloads");
        if (!copy.ok()) {
            Console::print(QStringLiteral("桌面端保存失败: ") + copy.error);
            // The second copy needs no member data, so it goes ahead even if the viewer vanished
            // during the first; self is checked after it.
            const QString spare = documentsDownloadsFolder();
            copy = co_await SavedCopy::copyIntoAsync(source, spare, name, fallback, true);
            if (!self)
                co_return;
            place = AppLocalizations::of().documents();
            if (!copy.ok())
                Console::print(QStringLiteral("备用保存方案也失败: ") + copy.error);
        }
        // Needed on the direct path too: the viewer may have been destroyed or disposed during the
        // first copy, and showSnackBar() uses this.
        if (!self || !self->m_mounted)
            co_return;
        if (copy.ok())
            showSnackBar(QStringLiteral("已保存到") + place, true);
        else
            showSnackBar(AppLocalizations::of().saveFailed(QStringLiteral("未知错误")));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("保存文件失败: ") + AppError::textOf(e));
        if (self)
            self->showSnackBar(AppLocalizations::of().saveFailed(AppError::textOf(e)));
    }
}

QCoro::Task<> MediaViewerState::shareToSystem(QJsonObject item, QWindow *window)
{
    QPointer<MediaViewerState> self(this);
    const std::optional<QString> path = existingFileOf(item);
    if (!path)
        co_return;
    const QString file = *path;
    // The local shared_ptr keeps the viewer's own sheet alive across the wait.
    const std::shared_ptr<ShareSheet> sheet = shareSheet();
    const ShareSheet::Result result = co_await sheet->shareFile(file, window);
    if (!self)
        co_return;
    // Other outcomes end without a message.
    if (result.outcome == ShareSheet::Outcome::failed) {
        Console::print(QStringLiteral("分享失败: ") + result.error);
        showSnackBar(AppLocalizations::of().shareFailed());
    }
}

QCoro::Task<> MediaViewerState::saveToGallery(QJsonObject item)
{
    QPointer<MediaViewerState> self(this);
    const std::optional<QString> path = existingFileOf(item);
    if (!path)
        co_return;
    const QString file = *path;
    QString name = item.value(MessageKey::fileName).toString();
    // An unnamed item takes the name of its file here, not the fixed placeholder used by
    // saveToLocal().
    if (name.isEmpty())
        name = QFileInfo(file).fileName();
    // Whatever is not a video is saved as an image. Unsupported items are not refused here;
    // offersGallery() is the test for them.
    const PhotoLibrary::Kind kind =
        pageOf(item) == Page::video ? PhotoLibrary::Kind::video : PhotoLibrary::Kind::image;
    const std::shared_ptr<PhotoLibrary> library = photoLibrary();
    const PhotoLibrary::Result result = co_await library->save(file, name, kind);
    // The result message needs the viewer, so it is skipped if the viewer was destroyed while the
    // library was saving.
    if (!self)
        co_return;
    if (result.ok())
        showSnackBar(AppLocalizations::of().savedToGallery());
    else
        showSnackBar(AppLocalizations::of().saveToGalleryFailed(result.error));
}
