#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "rest/rest_fixture.h"

class LocalStorageService;

// A test server with a second one beside it (another origin), a storage root
// with its file cache, and files served by the downloads area.
class DownloadFixture : public RestFixture
{
public:
    DownloadFixture();
    ~DownloadFixture();

    void resetAll();

    // Registers a served file; gives its MD5 (files up to 64 MiB).
    QString serveFile(const QString &name, qint64 size, const QJsonObject &shape = {});
    QString serveBytes(const QString &name, const QByteArray &bytes);
    // "/api/test-files/<name>" and its absolute form on either server.
    static QString filePath(const QString &name);
    QString fileUrl(const QString &name) const;
    QString otherUrl(const QString &name) const;

    // What the server saw of a file's requests: {started, open, maxOpen}.
    QJsonObject transfers(const QString &name);
    // The same over every file together.
    QJsonObject allTransfers();

    // Names in the cache folder other than the index and the mapping.
    QStringList cacheFiles() const;
    QString root() const;

    TestServer other;
    std::unique_ptr<LocalStorageService> storage;
    // Earlier tests' services, kept for transfers of closed screens that may
    // still be under way.
    std::vector<std::unique_ptr<LocalStorageService>> retired;
};
