/*
 * Offers one file as clipboard data and recognises it again; both functions build the URL from the
 * absolute path, so they agree.
 */
#include "platform/file_clipboard.h"

#include <QFileInfo>
#include <QUrl>

namespace FileClipboard {

std::unique_ptr<QMimeData> mimeDataFor(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QUrl url = QUrl::fromLocalFile(absolute);
    auto data = std::make_unique<QMimeData>();
    data->setUrls({url});
    data->setData(QStringLiteral("x-special/gnome-copied-files"),
                  QByteArrayLiteral("copy\n") + url.toEncoded());
    data->setText(absolute);
    return data;
}

bool holdsFile(const QMimeData &data, const QString &path)
{
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    const QList<QUrl> urls = data.urls();
    // The size check comes first because first() needs a non-empty list.
    return urls.size() == 1 && urls.first() == url;
}

} // namespace FileClipboard
