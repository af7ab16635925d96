#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QString>
#include <utility>

// A multipart/form-data body read straight from where its bytes are: the text fields
// and the file's part head from memory, the file's bytes from disk. Random
// access with its length known in advance; the file is never held in memory.
class MultipartBody : public QIODevice
{
public:
    MultipartBody(const QList<std::pair<QString, QString>> &fields, const QString &fileField, const QString &filePath,
                  const QString &fileName, const QByteArray &fileContentType, QObject *parent = nullptr);

    // Opens the file and the body for reading; false with *error set when the file cannot be read.
    bool openFile(QString *error);

    QByteArray contentType() const { return "multipart/form-data; boundary=" + m_boundary; }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_head.size() + m_fileSize + m_tail.size(); }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_fileSize = 0;
    QByteArray m_boundary;
    QByteArray m_head;
    QByteArray m_tail;
};
