#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

#include "net/api_client.h"

class MultipartBody;
class QTcpSocket;

// One HTTP/1.1 request whose body streams from disk, on a connection of its
// own: the body goes out in large writes straight from the file, so a large
// upload costs little more than the bytes themselves.
class UploadExchange : public QObject
{
    Q_OBJECT
public:
    // Takes the body (opened) into its ownership. A reply whose body would
    // pass maxReplyBytes fails.
    UploadExchange(QByteArray method, QUrl url, HttpHeaders headers, MultipartBody *body, qint64 maxReplyBytes,
                   QObject *parent = nullptr);
    ~UploadExchange() override;

    void start();
    void abort();

    bool isFinished() const { return m_finished; }
    // Set when finished without a complete reply.
    QString failure() const { return m_failure; }
    // The failure was a reply body beyond the limit.
    bool replyTooLarge() const { return m_tooLarge; }
    const HttpResponse &response() const { return m_response; }

Q_SIGNALS:
    void connectedToServer();
    void requestWritten();
    // Bytes went to the system or came back: the body's bytes written so far
    // and its whole size.
    void progressed(qint64 written, qint64 total);
    void finished();

private:
    void onConnected();
    void pump();
    void onBytesWritten(qint64 bytes);
    void onReadable();
    void onClosed();
    void finish(const QString &failure);
    bool parse();
    // False (and finished) when the body cannot take `more` bytes.
    bool bodyTakes(qint64 more);

    QByteArray m_method;
    QUrl m_url;
    HttpHeaders m_headers;
    MultipartBody *m_body;
    qint64 m_maxReply;
    bool m_tooLarge = false;
    std::unique_ptr<QTcpSocket> m_socket;
    qint64 m_bodySent = 0; // handed to the socket
    qint64 m_headSize = 0;
    qint64 m_wireWritten = 0; // head and body taken by the system
    bool m_written = false;
    bool m_finished = false;
    QString m_failure;
    HttpResponse m_response;

    // The reply as it arrives.
    enum class Read { Head, Length, Chunked, UntilClose, Done };
    Read m_read = Read::Head;
    QByteArray m_incoming;
    qint64 m_remaining = 0;
};
