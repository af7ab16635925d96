#pragma once

// What the parts of LocalStorageService share: its list kinds, its waiting
// removals and the helpers of more than one part. Only those parts include it.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>

namespace LocalStorageParts {

inline const QString kFilesCache = QStringLiteral("files_cache");

// Conversation ids and memory keys come from the server; one that could leave
// its folder never becomes part of a path. Raises AppError.
void checkStorableName(const QString &name);
QByteArray encodeList(const QList<QJsonObject> &list);
// The list, or an AppError naming what is wrong with the text.
QList<QJsonObject> decodeList(const QByteArray &data);
// Tells whether a file changed since it was last read or written.
QByteArray fileStamp(const QString &path);
qsizetype removeIds(QList<QJsonObject> &list, const QSet<QString> &ids);

// The ids of one conversation on their way out of its file.
struct Removal {
    QSet<QString> ids;       // still in the file, or not known to be out
    QSet<QString> announced; // of those, told in chatMessagesRemoved
    QString origin;
    QTimer *timer = nullptr; // the gathering, or the next try
    bool running = false;
    // While a worker runs: set by a save that reaches the file first.
    std::shared_ptr<std::atomic<bool>> superseded;
};

// Conversations ("chat_data") or memory lists ("memory_data").
struct ListKind {
    QString folder;
    QString filePrefix;
    QString backupPrefix;
    QString legacyPrefix;
    QString noun; // as in "加载了N条<noun>"
    QString saved;
    QString saveFailed;
    QString loadFailed;
    bool announce;

    // The list's file in its folder (which need not exist yet).
    QString fileIn(const QString &root, const QString &id) const
    {
        return root + QLatin1Char('/') + folder + QLatin1Char('/') + filePrefix + id + QStringLiteral(".json");
    }
    // The ids kept as deleted on this device, beside the list's file. Named
    // so that nothing that lists the folder takes it for a list: no list's
    // prefix, and no ".json".
    QString keptIn(const QString &root, const QString &id) const
    {
        return root + QLatin1Char('/') + folder + QStringLiteral("/deleted_") + id + QStringLiteral(".ids");
    }
};

} // namespace LocalStorageParts
