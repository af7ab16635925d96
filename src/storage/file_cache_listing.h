#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

// The file cache's names, listed once and only when a record needs them. A
// stored copy is named base + "_" + 8 key characters + extension
// (FileHashMap::storedName), or the whole key where that name was taken; each
// listed name is filed under that form with the key masked, so a record finds
// its copy by its own name's form alone.
class FileCacheListing
{
public:
    explicit FileCacheListing(QString folder) : m_folder(std::move(folder)) {}

    // False when the folder holds no file: nothing can be found in it, and
    // no record's own path needs checking.
    bool mayHold();

    // The cached copy's path for a message's file name, or nothing.
    std::optional<QString> find(const QString &fileName);

private:
    void file(const QString &name, qsizetype keyAt, qsizetype keyLength);
    void list();

    QString m_folder;
    bool m_listed = false;
    std::optional<bool> m_mayHold;
    QSet<QString> m_names;
    QHash<QString, QString> m_byForm;
};
