/*
 * Presents three stretches as one seekable run of bytes: a head and a tail built in memory by the
 * constructor, and the file between them. A read position below the head's size falls in the head,
 * the next m_fileSize bytes come from disk and the rest from the tail. openFile() has to succeed
 * before reading, since it fixes the file size on which size() and these borders depend.
 */
#include "net/multipart_body.h"

#include <QUuid>
#include <cstring>

namespace {
// Quotes and line breaks cannot stand in a quoted header parameter; UTF-8 can.
QByteArray quoted(const QString &text)
{
    QByteArray out = text.toUtf8();
    out.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return out;
}
} // namespace

MultipartBody::MultipartBody(const QList<std::pair<QString, QString>> &fields, const QString &fileField,
                             const QString &filePath, const QString &fileName, const QByteArray &fileContentType,
                             QObject *parent)
    : QIODevice(parent),
      m_file(filePath)
{
    // The file is not searched for the boundary; a random id makes a clash practically impossible.
    m_boundary = "parvela-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    for (const auto &[name, value] : fields) {
        m_head += "--" + m_boundary + "\r\n";
        m_head += "Content-Disposition: form-data; name=\"" + quoted(name) + "\"\r\n";
        m_head += "Content-Type: text/plain; charset=utf-8\r\n\r\n";
        m_head += value.toUtf8() + "\r\n";
    }
    m_head += "--" + m_boundary + "\r\n";
    m_head += "Content-Disposition: form-data; name=\"" + quoted(fileField) + "\"; filename=\"" + quoted(fileName)
        + "\"\r\n";
    m_head += "Content-Type: " + fileContentType + "\r\n\r\n";
    m_tail = "\r\n--" + m_boundary + "--\r\n";
}

bool MultipartBody::openFile(QString *error)
{
    if (!m_file.open(QIODevice::ReadOnly)) {
        *error = m_file.errorString();
        return false;
    }
    m_fileSize = m_file.size();
    return open(QIODevice::ReadOnly);
}

bool MultipartBody::seek(qint64 pos)
{
    if (pos < 0 || pos > size())
        return false;
    return QIODevice::seek(pos);
}

qint64 MultipartBody::readData(char *data, qint64 maxSize)
{
    qint64 done = 0;
    qint64 at = pos();
    // With a head of 200 and a file of 1000 bytes, 500 bytes read from position 100 are 100 of the
    // head and then 400 of the file.
    while (done < maxSize && at < size()) {
        qint64 n = 0;
        if (at < m_head.size()) {
            n = qMin(maxSize - done, m_head.size() - at);
            std::memcpy(data + done, m_head.constData() + at, static_cast<size_t>(n));
        } else if (at < m_head.size() + m_fileSize) {
            const qint64 offset = at - m_head.size();
            // Bytes already copied are handed over first; the next read then starts at the failing
            // place and gives -1 if it still fails.
            if (m_file.pos() != offset && !m_file.seek(offset))
                return done > 0 ? done : -1;
            n = m_file.read(data + done, qMin(maxSize - done, m_fileSize - offset));
            if (n <= 0) // the file shrank or broke under us
                return done > 0 ? done : -1;
        } else {
            const qint64 offset = at - m_head.size() - m_fileSize;
            n = qMin(maxSize - done, m_tail.size() - offset);
            std::memcpy(data + done, m_tail.constData() + offset, static_cast<size_t>(n));
        }
        done += n;
        at += n;
    }
    return done;
}
