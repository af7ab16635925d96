#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "widgets/app_icons.h"

class QLabel;
class QPushButton;
class ThumbnailCache;
class VideoThumbnailer;

// The cards a file area shows instead of its preview while a file is queued,
// loading, to be downloaded, failed, waiting for a retry or missing, and the
// document card. Each
// takes the full width at the type's preview height. A card's tap is a
// TapTarget: the bubble it stands in runs it.
class FilePreviewCards
{
public:
    static QWidget *queued(const QString &fileType, int position, QWidget *parent = nullptr);
    // The tap offers the download by hand.
    static QWidget *prepareDownload(const QString &fileType, std::function<void()> onTap, QWidget *parent = nullptr);
    static QWidget *loading(std::function<void()> onTap, QWidget *parent = nullptr);
    // retryCount 0 shows no "Retried" line.
    static QWidget *downloadFailed(const QString &fileType, const QString &fileName, int retryCount,
                                   std::function<void()> onRetry, std::function<void()> onDetails,
                                   QWidget *parent = nullptr);
    static QWidget *notFound(const QString &fileType, std::function<void()> onTap, QWidget *parent = nullptr);
    // A failed download waiting for its automatic retry (retry: from 1).
    static QWidget *retryWaiting(const QString &fileType, int retry, QWidget *parent = nullptr);
    // name: the file's own name, as shown, in at most two lines of the card's width.
    static QWidget *document(const QString &name, QWidget *parent = nullptr, int width = 240);
    // The name in at most two lines of the width, the second cut with an ellipsis.
    static QString inTwoLines(const QString &name, const QFont &font, int width);
};

// The image of an image message: the cached PNG with cover fit in a box
// sized from the message's display size, else the file itself, else a grey
// box with a small spinner.
class ImagePreviewWidget : public QWidget
{
    Q_OBJECT
public:
    // bytes: the cached PNG, when there is one; displaySize: the stored size
    // (150 by 150 when none is stored); path: the image file. Until both
    // bytes and size are there it shows the file, decoded at the box's size
    // on a worker thread (a grey box with a spinner until then, and for a
    // file that is missing or no picture).
    ImagePreviewWidget(const std::optional<QByteArray> &bytes, std::optional<QSizeF> displaySize,
                       const QString &path, QWidget *parent = nullptr);
    // The box: width held between 60 and 500, height between 40 and 150.
    static QSize boxFor(std::optional<QSizeF> displaySize);
    bool showsPlaceholder() const { return m_pixmap.isNull(); }
    QSize sizeHint() const override { return m_box; }

    // Its file gave no picture for a cause that was not the file's (the
    // decoding helper could not decode it then): it waits, a grey box, to
    // be shown again.
    bool awaitsAnotherLook() const { return m_awaitsLook; }
    // The box is shown again: one that awaits another look decodes its file
    // once more.
    void lookAgain();

Q_SIGNALS:
    // The file's decode ended (with no picture: it could not be decoded,
    // or it awaits another look).
    void fileDecoded();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showFile();

    QString m_path;
    QPixmap m_pixmap;
    QSize m_box;
    QPointer<QWidget> m_spinner;
    bool m_awaitsLook = false;
};

// The still of a video message with its play symbol. It looks in the shared
// cache and at what the thumbnailer already knows of the file, waits up to
// 3 s for the chat's queue when it has a local file, and otherwise makes the
// still itself (storing it under its own key). A still of its file that any
// other caller makes meanwhile shows at once. Without a cache and a
// thumbnailer it has no still to show.
class VideoGifPreview : public QWidget
{
    Q_OBJECT
public:
    VideoGifPreview(QString videoPath, QString videoUrl, ThumbnailCache *cache, VideoThumbnailer *thumbnailer,
                    std::function<QString(const QString &)> absoluteUrl, QWidget *parent = nullptr);

    // Its search ended without a still, and the thumbnailer remembers no
    // failure of the tool on the file: a time-out says nothing of the file.
    bool awaitsAnotherLook() const;
    // The tile is shown again: one that awaits another look searches once
    // more; a search under way is left to end.
    void lookAgain();

    // The tile's key: the local path when given, else the absolute URL.
    QString cacheKey() const { return m_key; }
    bool isLoading() const { return m_loading; }
    bool hasError() const { return m_error; }
    bool hasPicture() const { return !m_picture.isNull(); }
    QSize sizeHint() const override { return QSize(200, 150); }

Q_SIGNALS:
    void searchFinished();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The search; waitForQueue: first give the chat's queue its time.
    static QCoro::Task<> search(QPointer<VideoGifPreview> self, bool waitForQueue);
    void show(const QByteArray &bytes);

    QString m_path;
    QString m_url;
    QString m_key;
    ThumbnailCache *m_cache;
    VideoThumbnailer *m_thumbnailer;
    QPixmap m_picture;
    bool m_loading = true;
    bool m_error = false;
};
