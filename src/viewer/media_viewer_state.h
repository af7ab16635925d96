#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/photo_library.h"
#include "platform/share_sheet.h"
#include "platform/video_player.h"

class QWindow;

// What the viewer works with; the defaults are the desktop's own.
struct MediaViewerServices
{
    // Makes the player of a video file; the caller owns it.
    using PlayerFactory = std::function<VideoPlayer *(const QString &path)>;

    // Not owned; the portal's chooser when null.
    ShareSheet *shareSheet = nullptr;
    // Not owned; the XDG pictures and videos folders when null.
    PhotoLibrary *photoLibrary = nullptr;
    // A VideoPlayer when empty.
    PlayerFactory makePlayer;
};

// The headless side of the full-screen media viewer: which record of the list
// is shown, the one video player (which always belongs to the current record),
// whether the bars are meant to be visible, and the sheet's three actions.
// The widget draws it and forwards the user's input; snack bars and page
// moves reach the widget as signals.
class MediaViewerState : public QObject
{
    Q_OBJECT
public:
    using Services = MediaViewerServices;
    using PlayerFactory = MediaViewerServices::PlayerFactory;

    enum class Page { image, video, unsupported };

    // mediaList: non-empty ChatMessage records (fileType, localFilePath,
    // filePath and fileName are read); initialIndex: inside it.
    MediaViewerState(QList<QJsonObject> mediaList, int initialIndex, Services services = {},
                     QObject *parent = nullptr);
    // Releases the player.
    ~MediaViewerState() override;

    const QList<QJsonObject> &mediaList() const { return m_mediaList; }
    int count() const { return static_cast<int>(m_mediaList.size()); }
    int currentIndex() const { return m_currentIndex; }
    QJsonObject currentItem() const;
    bool uiVisible() const { return m_uiVisible; }
    // "3 / 10"
    QString counterText() const;
    bool canGoPrevious() const { return m_currentIndex >= 1; }
    bool canGoNext() const { return m_currentIndex < count() - 1; }
    // The viewer's one player, or null.
    VideoPlayer *videoController() const { return m_player; }

    // The record's fileName, or "Media".
    static QString titleOf(const QJsonObject &item);
    // By fileType, exactly: "image", "video", anything else unsupported.
    static Page pageOf(const QJsonObject &item);
    // localFilePath when a file is there, else filePath when one is there,
    // else whichever of the two is given (naming no file), else none.
    static std::optional<QString> getMediaFilePath(const QJsonObject &item);
    static bool fileExists(const std::optional<QString> &path);
    // Whether the sheet offers the photo library: fileType "image" or "video".
    static bool offersGallery(const QJsonObject &item);
    // Where saveToLocal puts its copies: the XDG download folder with
    // "Parvela", or without HOME "Downloads" in the documents folder.
    static QString downloadsFolder();
    // The documents folder's "Downloads", the fallback of saveToLocal.
    static QString documentsDownloadsFolder();

    // While false (once the viewer has left its navigator) nothing is shown
    // and no player is made.
    bool isMounted() const { return m_mounted; }
    // Leaves the viewer: not mounted from now on, the player released.
    void dispose();

    // Releases the player and, for a video record with a file, makes a new
    // one and starts its initialisation.
    void initializeMedia();
    // The pager reached index: it becomes current, and a queued step makes
    // the page's player (so the old one is gone before the new one is made).
    void onPageChanged(int index);
    void toggleUI();
    // Ask the pager to move one page (pageRequested), when there is one.
    void nextMedia();
    void previousMedia();
    // The video layer's tap: pauses a playing video, plays a paused one.
    void togglePlayback();

    QCoro::Task<> saveToLocal(QJsonObject item);
    QCoro::Task<> shareToSystem(QJsonObject item, QWindow *window = nullptr);
    QCoro::Task<> saveToGallery(QJsonObject item);
    // Only while mounted.
    void showSnackBar(const QString &text, bool isSuccess = false);

Q_SIGNALS:
    void currentIndexChanged(int index);
    void uiVisibleChanged(bool visible);
    // The pager should animate to index; onPageChanged follows when it lands.
    void pageRequested(int index);
    // The player was made, initialised, cleared or started or stopped playing.
    void playerChanged();
    void snackBarRequested(const QString &text, bool isSuccess);

private:
    void releasePlayer();
    // The item's file when it is there; else the "file not found" snack bar and nothing.
    std::optional<QString> existingFileOf(const QJsonObject &item);
    // The given layer, or one of our own that a running action keeps alive.
    std::shared_ptr<ShareSheet> shareSheet();
    std::shared_ptr<PhotoLibrary> photoLibrary();

    QList<QJsonObject> m_mediaList;
    int m_currentIndex = 0;
    bool m_uiVisible = true;
    bool m_mounted = true;
    Services m_services;
    QPointer<VideoPlayer> m_player;
    std::shared_ptr<ShareSheet> m_ownShareSheet;
    std::shared_ptr<PhotoLibrary> m_ownPhotoLibrary;
};
