/*
 * Builds a list of JSON message records purely from the index and the tag, so two calls with the
 * same arguments give equal lists that a test can compare after a save and a load. The index alone
 * decides whether a record is a text or a file message and whether it carries memory marks, while
 * the tag keeps the ids of two lists apart.
 */
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "models/chat_message.h"

// Conversation records shaped like the ones the application stores: texts of
// varying length, file messages with their download keys, some memory marks.
inline QList<QJsonObject> sampleMessages(int count, const QString &tag = QStringLiteral("m"))
{
    static const QString words[] = {QStringLiteral("好的"), QStringLiteral("see you at 8"), QStringLiteral("文件已收到"),
                                    QStringLiteral("https://example.org/a?b=c"), QStringLiteral("\"quoted\" text"),
                                    QStringLiteral("明天见 👋"), QStringLiteral("ok")};
    static const QString files[] = {QStringLiteral("IMG_2041.JPG"), QStringLiteral("报告.pdf"), QStringLiteral("clip.mp4"),
                                    QStringLiteral("notes.txt"), QStringLiteral("archive.tar.gz")};
    const QDateTime start = QDateTime::fromString(QStringLiteral("2026-01-01T08:00:00.000Z"), Qt::ISODateWithMs);
    QList<QJsonObject> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Ids run from tag-0 upward and times rise by 37 seconds, so the list is already in time
        // order; record 100 is at 09:01:40.
        QJsonObject m{{QStringLiteral("id"), tag + QStringLiteral("-") + QString::number(i)},
                      {QStringLiteral("timestamp"), start.addSecs(i * 37).toString(Qt::ISODateWithMs)},
                      {QStringLiteral("isMe"), i % 3 == 0},
                      {QStringLiteral("status"), QStringLiteral("sent")},
                      {QStringLiteral("sourceDeviceId"), i % 3 == 0 ? QStringLiteral("5f0c8a1e-dev-self") : QStringLiteral("9b77d2c4-dev-peer")},
                      {QStringLiteral("groupId"), QStringLiteral("c1d9e3f0-group")}};
        // Records 4, 9, 14 and so on are file messages, with an empty text. Dividing by 5 first
        // steps through the names in turn: 4 takes files[0], 9 takes files[1], 29 is back at
        // files[0].
        if (i % 5 == 4) {
            const QString name = files[(i / 5) % 5];
            m.insert(QStringLiteral("text"), QString());
            m.insert(QStringLiteral("fileName"), name);
            m.insert(QStringLiteral("fileUrl"), QStringLiteral("/api/files/") + QString::number(100000 + i) + QStringLiteral("/download"));
            m.insert(QStringLiteral("fileSize"), 1024 * (i % 4096) + 17);
            m.insert(QStringLiteral("fileType"), ChatMessage::fileTypeOf(name));
            m.insert(QStringLiteral("localFilePath"), QStringLiteral("/home/user/.local/share/Parvela/files_cache/f_")
                                                          + QString::number(i, 16) + QStringLiteral(".jpg"));
            m.insert(QStringLiteral("downloadCompleted"), true);
            m.insert(QStringLiteral("downloadProgress"), 1.0);
        } else {
            QString text;
            // One to six words, each followed by a space: record 8 takes words 1, 2 and 3.
            for (int w = 0; w <= i % 6; ++w)
                text += words[(i + w) % 7] + QLatin1Char(' ');
            m.insert(QStringLiteral("text"), text);
        }
        // A multiple of 10 is never a file record, whose index ends in 4 or 9, so memory marks
        // fall on text messages alone.
        if (i % 10 == 0) {
            m.insert(QStringLiteral("isMemory"), true);
            m.insert(QStringLiteral("isConvertedToMemory"), true);
            m.insert(QStringLiteral("convertedToMemoryAt"), QStringLiteral("2026-02-01T10:00:00.000"));
            m.insert(QStringLiteral("memoryOrder"), i);
        }
        list.append(m);
    }
    return list;
}
