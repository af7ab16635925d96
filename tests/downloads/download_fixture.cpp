/*
 * Runs two test servers side by side, with a storage service on a folder inside the test home.
 * resetAll() retires the previous service, resets both servers and builds a new service once the
 * folder exists. The serve methods register content over a control route and return the MD5 from
 * the first server's reply; the URL methods give the addresses to fetch it from.
 */
#include "downloads/download_fixture.h"

#include <QDir>
#include <QJsonDocument>

#include "storage/local_storage_service.h"

DownloadFixture::DownloadFixture()
{
    other.start();
    resetAll();
}

DownloadFixture::~DownloadFixture() = default;

void DownloadFixture::resetAll()
{
    // Moved rather than destroyed, so transfers still using the old service keep a live object. On
    // the constructor's call storage is null and nothing is retired.
    if (storage)
        retired.push_back(std::move(storage));
    reset();
    other.reset();
    QDir().mkpath(root());
    storage = std::make_unique<LocalStorageService>(*preferences, root());
}

QString DownloadFixture::root() const
{
    return home->path() + QStringLiteral("/store");
}

QString DownloadFixture::serveFile(const QString &name, qint64 size, const QJsonObject &shape)
{
    QJsonObject body = shape;
    body.insert(QStringLiteral("name"), name);
    body.insert(QStringLiteral("size"), size);
    const QJsonObject reply = server.call(QStringLiteral("POST"), QStringLiteral("/_control/files"), body).toObject();
    other.call(QStringLiteral("POST"), QStringLiteral("/_control/files"), body);
    return reply.value(QLatin1String("md5")).toString();
}

QString DownloadFixture::serveBytes(const QString &name, const QByteArray &bytes)
{
    const QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("base64"), QString::fromLatin1(bytes.toBase64())}};
    // Only the first server gets these bytes, unlike serveFile(), which registers on both.
    const QJsonObject reply = server.call(QStringLiteral("POST"), QStringLiteral("/_control/files"), body).toObject();
    return reply.value(QLatin1String("md5")).toString();
}

QJsonObject DownloadFixture::transfers(const QString &name)
{
    return server.call(QStringLiteral("GET"), QStringLiteral("/_control/files/%1/transfers").arg(name)).toObject();
}

QJsonObject DownloadFixture::allTransfers()
{
    return server.call(QStringLiteral("GET"), QStringLiteral("/_control/transfers")).toObject();
}

QString DownloadFixture::filePath(const QString &name)
{
    return QStringLiteral("/api/test-files/") + name;
}

QString DownloadFixture::fileUrl(const QString &name) const
{
    return server.baseUrl() + filePath(name);
}

QString DownloadFixture::otherUrl(const QString &name) const
{
    return other.baseUrl() + filePath(name);
}

QStringList DownloadFixture::cacheFiles() const
{
    // A missing folder gives an empty list; Hidden makes dot-named files count too.
    QStringList names = QDir(root() + QStringLiteral("/files_cache")).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(QStringLiteral(".file_hash_map"));
    names.removeAll(QStringLiteral("file_mapping.json"));
    return names;
}
