#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// The picture of a memory's image card, scaled to cover a square of kSide
// (never beyond the file's own size, its longer side at most
// kMaxDecodedSide) and decoded off the user-interface thread: from the
// memory's own file, or from its address when that lies at the server's
// origin. An address is asked without the token and without following
// redirects, streamed into a temporary file of the folder (removed
// afterwards) and given up past kMaxBytes; another host is never asked.
namespace MemoryCardPicture {

constexpr int kSide = 400;
// A picture up to 4 times as long as it is wide keeps the detail of the
// square it shows; a thinner one shows a softer middle.
constexpr int kMaxDecodedSide = 4 * kSide;
// What the chat accepts for a file.
constexpr qint64 kMaxBytes = 26'214'400;

struct Source {
    QString serverBaseUrl;
    QString folder;                          // for the temporary file
    QNetworkAccessManager *network = nullptr; // null: the download's own
};

// An http(s) address at the server's origin.
bool mayFetch(const QUrl &url, const QString &serverBaseUrl);
// A null image when the file cannot be decoded.
QCoro::Task<QImage> decodeFile(QString path);
// A null image when the address may not be asked, is too large, fails or is no picture.
QCoro::Task<QImage> fetch(QUrl url, Source source);

} // namespace MemoryCardPicture
