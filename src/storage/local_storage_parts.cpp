/*
 * Converts lists of records to and from JSON text, drops records by id, checks names before they
 * become part of a path and makes the stamps that reveal a changed file. The functions keep no
 * state between calls, so the removal worker can use them too. A refused name or text raises
 * AppError, while a file that cannot be examined gives an empty stamp.
 */
#include "storage/local_storage_parts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <sys/stat.h>

#include "models/record_fields.h"
#include "utils/app_error.h"

namespace LocalStorageParts {

void checkStorableName(const QString &name)
{
    // Refuses ".." anywhere, so "a..b" fails too.
    bool bad = name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String(".."));
    for (const QChar c : name)
        bad = bad || c.category() == QChar::Other_Control;
    if (bad)
        throw AppError(QStringLiteral("名称含有路径分隔符、\"..\"或控制字符，不能用作文件名"));
}

QByteArray encodeList(const QList<QJsonObject> &list)
{
    QJsonArray array;
    for (const QJsonObject &item : list)
        array.append(item);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// All or nothing: one element that is not an object rejects the whole text.
QList<QJsonObject> decodeList(const QByteArray &data)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw AppError(QStringLiteral("JSON解析失败: ") + parseError.errorString());
    if (!doc.isArray())
        throw AppError(QStringLiteral("内容不是JSON数组"));
    const QJsonArray array = doc.array();
    QList<QJsonObject> list;
    list.reserve(array.size());
    for (const QJsonValue &value : array) {
        if (!value.isObject())
            throw AppError(QStringLiteral("数组元素不是对象"));
        list.append(value.toObject());
    }
    return list;
}

QByteArray fileStamp(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
    // The inode reveals a file replaced by a rename even when size and time are equal.
    return QByteArray::number(static_cast<quint64>(st.st_ino)) + ':' + QByteArray::number(static_cast<qint64>(st.st_size))
        + ':' + QByteArray::number(static_cast<qint64>(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(static_cast<qint64>(st.st_mtim.tv_nsec));
}

qsizetype removeIds(QList<QJsonObject> &list, const QSet<QString> &ids)
{
    return list.removeIf([&ids](const QJsonObject &m) {
        const std::optional<QString> id = RecordField::idOf(m);
        // Records without an id stay.
        return id && ids.contains(*id);
    });
}

} // namespace LocalStorageParts
