/*
 * Sends one HTTP/1.1 request over its own TCP or TLS socket, feeds the body from the file as the
 * socket drains, and parses the reply as it arrives. start() opens the socket, onConnected()
 * writes the head, and pump() then runs again on bytesWritten until the body is out. Arriving
 * bytes gather in m_incoming, where parse() moves m_read from the head, through one way of
 * delimiting the body, to Done. Completion, errors, a close and abort() all meet in finish(),
 * which acts once and emits finished() with failure and response already set.
 */
#include "net/upload_exchange.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <sys/socket.h>

#include "net/multipart_body.h"

namespace {
constexpr qint64 kChunk = 1 << 20; // one read from the file
constexpr qint64 kHighWater = 4 << 20; // queued in the socket at most
constexpr qsizetype kMaxHead = 64 * 1024;

bool sameName(const QByteArray &a, const char *b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

UploadExchange::UploadExchange(QByteArray method, QUrl url, HttpHeaders headers, MultipartBody *body,
                               qint64 maxReplyBytes, QObject *parent)
    : QObject(parent),
      m_method(std::move(method)),
      m_url(std::move(url)),
      m_headers(std::move(headers)),
      m_body(body),
      m_maxReply(maxReplyBytes)
{
    m_body->setParent(this);
}

UploadExchange::~UploadExchange()
{
    // Disconnected first, since abort() can emit disconnected and would call onClosed() on an
    // object being destroyed. The socket is null if start() never ran.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void UploadExchange::start()
{
    const bool tls = m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const quint16 port = static_cast<quint16>(m_url.port(tls ? 443 : 80));
    if (tls) {
        auto *socket = new QSslSocket;
        m_socket.reset(socket);
        // Waits for encrypted, not connected: the head may go out only after the TLS handshake.
        connect(socket, &QSslSocket::encrypted, this, &UploadExchange::onConnected);
        socket->connectToHostEncrypted(m_url.host(), port);
    } else {
        m_socket = std::make_unique<QTcpSocket>();
        connect(m_socket.get(), &QTcpSocket::connected, this, &UploadExchange::onConnected);
        m_socket->connectToHost(m_url.host(), port);
    }
    connect(m_socket.get(), &QTcpSocket::bytesWritten, this, &UploadExchange::onBytesWritten);
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &UploadExchange::onReadable);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, &UploadExchange::onClosed);
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (m_finished)
            return;
        // A server's close may be the regular end of a reply, so what is still buffered is parsed
        // before onClosed() judges whether the reply was complete.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onReadable();
            onClosed();
            return;
        }
        finish(m_socket->errorString());
    });
}

void UploadExchange::abort()
{
    // Has to precede finish(), which closes the descriptor; it is -1 while no connection is open.
    if (m_socket && !m_finished && m_socket->socketDescriptor() != -1) {
        // A reset rather than a close: the server learns of it even while it
        // is not reading, and what waits in the buffers is not sent.
        const linger reset{1, 0};
        ::setsockopt(static_cast<int>(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    finish(QStringLiteral("已中止"));
}

// m_headers goes out as given, so it must not hold Host, Content-Type, Content-Length or
// Connection, which are written here and would appear twice.
void UploadExchange::onConnected()
{
    Q_EMIT connectedToServer();
    QString host = m_url.host(QUrl::FullyEncoded);
    // QUrl gives an IPv6 host without its brackets; with them, ::1 on port 8080 becomes
    // [::1]:8080. A port the URL doesn't name stays out of the header.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    if (m_url.port() != -1)
        host += QLatin1Char(':') + QString::number(m_url.port());
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();

    QByteArray head = m_method + ' ' + target + " HTTP/1.1\r\nHost: " + host.toLatin1() + "\r\n";
    for (const auto &[name, value] : m_headers)
        head += name + ": " + value + "\r\n";
    head += "Content-Type: " + m_body->contentType() + "\r\n";
    head += "Content-Length: " + QByteArray::number(m_body->size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    m_headSize = head.size();
    m_socket->write(head);
    pump();
}

void UploadExchange::onBytesWritten(qint64 bytes)
{
    m_wireWritten += bytes;
    // The count includes the head, hence the subtraction and clamp: with a 200-byte head, 150
    // bytes written report 0 and 700 report 500.
    if (!m_finished)
        Q_EMIT progressed(std::clamp<qint64>(m_wireWritten - m_headSize, 0, m_body->size()), m_body->size());
    pump();
}

void UploadExchange::pump()
{
    // m_written keeps requestWritten() to one emission and, once a reply has begun, stops further
    // reads from the file.
    if (m_finished || m_written || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 total = m_body->size();
    // The level is tested before each read. On the first call the queued head counts too, so a 10
    // MiB body stops after four 1 MiB chunks and bytesWritten brings the next ones.
    while (m_socket->bytesToWrite() < kHighWater && m_bodySent < total) {
        const QByteArray chunk = m_body->read(qMin(kChunk, total - m_bodySent));
        // Content-Length has already promised the full size, so a body that ends early can only
        // fail the exchange. A merely short read is fine: m_bodySent advances by what was read.
        if (chunk.isEmpty()) {
            finish(QStringLiteral("读取上传文件失败: ") + m_body->errorString());
            return;
        }
        m_socket->write(chunk);
        m_bodySent += chunk.size();
    }
    if (m_bodySent == total && m_socket->bytesToWrite() == 0) {
        m_written = true;
        Q_EMIT requestWritten();
    }
}

void UploadExchange::onReadable()
{
    if (m_finished)
        return;
    m_incoming += m_socket->readAll();
    Q_EMIT progressed(std::clamp<qint64>(m_wireWritten - m_headSize, 0, m_body->size()), m_body->size());
    if (parse())
        finish(QString());
}

void UploadExchange::onClosed()
{
    if (m_finished)
        return;
    // Without a length or chunks, the close itself marks the end of the body. In the other states
    // it means the reply was cut off.
    if (m_read == Read::UntilClose)
        m_read = Read::Done;
    finish(m_read == Read::Done ? QString() : QStringLiteral("连接在响应完成前被关闭"));
}

// Reads what has arrived; true once the reply is complete.
bool UploadExchange::parse()
{
    while (true) {
        switch (m_read) {
        case Read::Head: {
            const qsizetype end = m_incoming.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_incoming.size() > kMaxHead)
                    finish(QStringLiteral("响应头过长"));
                return false;
            }
            // Splitting at the line feed leaves a carriage return on each line, which trimmed()
            // removes. "HTTP/1.1 200 OK" yields status 200.
            const QList<QByteArray> lines = m_incoming.left(end).split('\n');
            m_incoming.remove(0, end + 4);
            const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
            bool ok = false;
            const int status
                = statusLine.size() >= 2 && statusLine.first().startsWith("HTTP/") ? statusLine.at(1).toInt(&ok) : 0;
            if (!ok) {
                finish(QStringLiteral("无效的HTTP响应"));
                return false;
            }
            if (status >= 100 && status < 200)
                continue; // an interim reply; the real one follows
            QByteArray contentType;
            QByteArray encoding;
            qint64 length = -1;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (sameName(name, "Content-Type"))
                    contentType = value;
                else if (sameName(name, "Transfer-Encoding"))
                    encoding = value.toLower();
                else if (sameName(name, "Content-Length"))
                    length = value.toLongLong(&ok) >= 0 && ok ? value.toLongLong() : -1;
            }
            m_response.status = status;
            m_response.contentType = contentType;
            // A reply before the body is all out ends the sending.
            if (!m_written) {
                m_written = true;
                Q_EMIT requestWritten();
            }
            // These replies have no body even when they carry a Content-Length; waiting for one
            // would stall until the close.
            if (m_method == "HEAD" || status == 204 || status == 304) {
                m_read = Read::Done;
            } else if (encoding.contains("chunked")) {
                m_read = Read::Chunked;
            } else if (length >= 0) {
                // An announced length over the limit fails here, before the body is collected.
                if (!bodyTakes(length))
                    return false;
                m_read = Read::Length;
                m_remaining = length;
            } else {
                m_read = Read::UntilClose;
            }
            break;
        }
        case Read::Length: {
            const qint64 take = qMin<qint64>(m_remaining, m_incoming.size());
            m_response.body += m_incoming.left(take);
            m_incoming.remove(0, take);
            m_remaining -= take;
            if (m_remaining > 0)
                return false;
            m_read = Read::Done;
            break;
        }
        case Read::Chunked: {
            const qsizetype lineEnd = m_incoming.indexOf("\r\n");
            if (lineEnd < 0) {
                if (m_incoming.size() > kMaxHead)
                    finish(QStringLiteral("无效的分块响应"));
                return false;
            }
            bool ok = false;
            // The size is hexadecimal and may have extensions after a semicolon: "1a;x=y" means 26
            // bytes.
            const qint64 size = m_incoming.left(lineEnd).split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                finish(QStringLiteral("无效的分块响应"));
                return false;
            }
            if (size == 0) {
                // The last chunk, then trailers up to an empty line.
                const QByteArray rest = m_incoming.mid(lineEnd + 2);
                // With no trailers the empty line follows at once, so "0\r\n\r\n" is complete
                // while "0\r\n\r" still waits.
                if (!rest.startsWith("\r\n") && rest.indexOf("\r\n\r\n") < 0) {
                    if (rest.size() > kMaxHead)
                        finish(QStringLiteral("无效的分块响应"));
                    return false;
                }
                m_read = Read::Done;
                break;
            }
            // Bounded before the sums below, which a size near 2^63 would overflow.
            if (!bodyTakes(size))
                return false;
            // Nothing is consumed until the whole chunk is there, so its size line is parsed again
            // on the next arrival. "5\r\nhello\r\n" needs 1 + 2 + 5 + 2 = 10 bytes.
            if (m_incoming.size() < lineEnd + 2 + size + 2)
                return false;
            m_response.body += m_incoming.mid(lineEnd + 2, size);
            m_incoming.remove(0, lineEnd + 2 + size + 2);
            break;
        }
        case Read::UntilClose:
            if (!bodyTakes(m_incoming.size()))
                return false;
            m_response.body += m_incoming;
            m_incoming.clear();
            // More may always follow; only onClosed() completes this state.
            return false;
        case Read::Done: return true;
        }
    }
}

bool UploadExchange::bodyTakes(qint64 more)
{
    // Subtracting keeps a huge `more` from overflowing a sum. With a limit of 100 and 60 bytes
    // held, 40 fit and 41 fail.
    if (more <= m_maxReply - m_response.body.size())
        return true;
    m_tooLarge = true;
    finish(QStringLiteral("响应过大"));
    return false;
}

void UploadExchange::finish(const QString &failure)
{
    if (m_finished)
        return;
    // Set before the socket is aborted and the signal emitted, so a nested call returns at once.
    // Callers still run after finished(), so a receiver should discard this object with
    // deleteLater().
    m_finished = true;
    m_failure = failure;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    Q_EMIT finished();
}
