/*
 * Works out which files recorded in the indexed folders are no longer named by any stored record.
 * findUnnamed first gathers the names from all list files and passed-in lists into one Named, then
 * holds each folder's index against it. A single unreadable list ends the search with an error,
 * because its missing names would make files in use look unnamed. Nothing is deleted here;
 * complete is set only at the very end, so a caller must check it before acting on the result.
 */
#include "storage/orphan_sweep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "models/record_fields.h"
#include "storage/file_cache_listing.h"
#include "storage/file_hash_map.h"

#include <optional>

namespace OrphanSweep {

namespace {

// Only what the load would take; anything else might name anything.
std::optional<QList<QJsonObject>> parseList(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // An empty array is a valid list without records, while empty input is a parse error and gives
    // nothing.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<QJsonObject> records;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isObject())
            return std::nullopt;
        records.append(v.toObject());
    }
    return records;
}

// The paths an index records inside its own folder, in file order.
QStringList indexedCopies(const QString &folder)
{
    QFile index(FileHashMap(folder).indexPath());
    if (!index.open(QIODevice::ReadOnly))
        return {};
    const QString own = QDir(folder).absolutePath();
    QStringList paths;
    QSet<QString> seen;
    for (const QByteArray &raw : index.readAll().split('\n')) {
        const auto entry = FileHashMap::entryOf(raw);
        if (!entry || seen.contains(entry->path))
            continue;
        seen.insert(entry->path);
        const QFileInfo file(entry->path);
        // Leaves out links, missing files and anything not directly in the folder: for folder
        // "/d/c", an entry "/d/c/sub/x" has the parent "/d/c/sub" and is skipped.
        if (file.isFile() && !file.isSymLink() && file.absolutePath() == own)
            paths.append(entry->path);
    }
    return paths;
}

} // namespace

void Named::addRecords(const QList<QJsonObject> &records)
{
    static const QLatin1String pathKeys[] = {MessageKey::filePath, MessageKey::localFilePath};
    for (const QJsonObject &record : records) {
        bool present = false;
        for (const QLatin1String key : pathKeys) {
            const QString path = record.value(key).toString();
            if (path.isEmpty())
                continue;
            paths.insert(path);
            // The bare name is kept as well, so that a copy still counts as named when the record
            // gives another folder for it.
            names.insert(QFileInfo(path).fileName());
            present = present || QFileInfo(path).isFile();
        }
        const QString fileName = record.value(MessageKey::fileName).toString();
        // Only for records with no existing file under either key; findUnnamed then looks for a
        // copy by this name.
        if (!present && !fileName.isEmpty())
            repairNames.append(fileName);
    }
}

bool Named::covers(const QString &path) const
{
    return paths.contains(path) || names.contains(QFileInfo(path).fileName());
}

Result findUnnamed(const Input &input)
{
    Result result;
    Named named;
    for (const QString &folder : input.listFolders) {
        // The pattern passes over lists moved aside as "a.json.corrupt", so a damaged one does not
        // stop every later search.
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
        for (const QFileInfo &info : files) {
            QFile file(info.filePath());
            const auto records = file.open(QIODevice::ReadOnly) ? parseList(file.readAll()) : std::nullopt;
            if (!records) {
                result.error = info.filePath();
                return result;
            }
            named.addRecords(*records);
        }
    }
    for (const QByteArray &list : input.lists) {
        const auto records = parseList(list);
        if (!records) {
            result.error = QStringLiteral("preferences");
            return result;
        }
        named.addRecords(*records);
    }
    for (const QString &folder : input.indexedFolders) {
        FileCacheListing listing(folder);
        QSet<QString> repaired;
        for (const QString &name : std::as_const(named.repairNames)) {
            // What the listing finds for a record whose paths lead nowhere is spared, since that
            // record may still depend on it. The set is made anew for each folder.
            if (const auto found = listing.find(name))
                repaired.insert(QFileInfo(*found).fileName());
        }
        for (const QString &path : indexedCopies(folder)) {
            if (!named.covers(path) && !repaired.contains(QFileInfo(path).fileName()))
                result.unnamed.append(path);
        }
    }
    result.complete = true;
    return result;
}

} // namespace OrphanSweep
