/*
 * Turns the files and text of launch requests into JSON payloads and queues them until they are
 * fetched by method name. enqueue appends what payloadsFor builds, and "getSharedData" takes from
 * the front. The queue has no lock, so both belong on one thread.
 */
#include "platform/share_channel.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QMimeDatabase>
#include <stdexcept>

#include "platform/file_names.h"

DesktopShareChannel &DesktopShareChannel::instance()
{
    static DesktopShareChannel channel;
    return channel;
}

QCoro::Task<QJsonValue> DesktopShareChannel::invokeMethod(QString method)
{
    if (method == QLatin1String("isShareIntent"))
        co_return QJsonValue(m_startedByShare);
    if (method == QLatin1String("getSharedData")) {
        if (m_pending.isEmpty())
            co_return QJsonValue(QJsonValue::Null);
        // Taking removes the payload, so a caller can ask until it gets null: a request with one
        // image and a text answers with the image, then the text, then null.
        co_return QJsonValue(m_pending.takeFirst());
    }
    if (method == QLatin1String("finishShare")) {
        // Without a share at the start, or without a handler, the call does nothing and still
        // answers null.
        if (m_startedByShare && m_finish)
            m_finish();
        co_return QJsonValue(QJsonValue::Null);
    }
    // Thrown inside a coroutine, this reaches the caller when the task is awaited, not at the call
    // itself.
    throw std::invalid_argument((QStringLiteral("No implementation found for method ") + method
                                 + QStringLiteral(" on channel ") + QString::fromLatin1(kName))
                                    .toStdString());
}

qsizetype DesktopShareChannel::enqueue(const LaunchRequest &request)
{
    const QList<QJsonObject> payloads = payloadsFor(request.files, request.text);
    m_pending.append(payloads);
    return payloads.size();
}

QList<QJsonObject> DesktopShareChannel::payloadsFor(const QStringList &files, const std::optional<QString> &text)
{
    QList<QJsonObject> out;
    if (!files.isEmpty()) {
        static const QMimeDatabase mimes;
        QJsonArray items;
        for (const QString &path : files) {
            // The path stays exactly as given so that it still finds the file; only the name for
            // display loses its bidi controls.
            items.append(QJsonObject{{QStringLiteral("path"), path},
                                     {QStringLiteral("name"), FileNames::withoutBidiControls(QFileInfo(path).fileName())},
                                     {QStringLiteral("type"), mimes.mimeTypeForFile(path).name()}});
        }
        const QJsonObject first = items.first().toObject();
        const QString type = first.value(QStringLiteral("type")).toString();
        // One PNG goes out as its own object, while two go as "multiple". A lone text file is also
        // wrapped as "multiple", since its bare type could equal the "text/plain" of a text
        // payload.
        const bool single = items.size() == 1
                            && (type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("video/"))
                                || type.startsWith(QLatin1String("audio/"))
                                || type.startsWith(QLatin1String("application/")));
        if (single)
            out.append(first);
        else
            out.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("multiple")},
                                   {QStringLiteral("files"), items}});
    }
    // Text follows the files of the same request, and a text that is present but empty still makes
    // a payload.
    if (text)
        out.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text/plain")}, {QStringLiteral("text"), *text}});
    return out;
}
