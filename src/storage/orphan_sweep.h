#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// Finds the stored copies that nothing names any more. Pure file reading, so
// it may run on a worker thread; the removal itself is the caller's.
//
// A candidate is a file that a folder's own index (FileHashMap) recorded in
// that folder; files the index does not know are never candidates. A copy
// stays named when a record of a list names its path, or a file of the same
// name, or when a record whose own file is gone would find it by its file
// name (the local load's path repair).
namespace OrphanSweep {

struct Named {
    QSet<QString> paths;
    QSet<QString> names; // bare file names of those paths
    QStringList repairNames; // file names of records whose own file is gone

    // Adds what the records of a list name.
    void addRecords(const QList<QJsonObject> &records);
    bool covers(const QString &path) const;
};

struct Input {
    QStringList listFolders;    // every "*.json" in them is a list of records
    QList<QByteArray> lists;    // lists stored elsewhere, as JSON text
    QStringList indexedFolders; // folders with an index whose copies may go
};

struct Result {
    bool complete = false; // false: a list could not be read, nothing may go
    QStringList unnamed;   // full paths
    QString error;
};

Result findUnnamed(const Input &input);

} // namespace OrphanSweep
