/*
 * Converts a start's links, files and optional text between command-line arguments and the
 * one-line JSON message. fromArguments builds the request in the later start, toMessage writes it,
 * and fromMessage reads it in the running instance. Field types are checked strictly there, while
 * unsuitable file entries are just left out.
 */
#include "platform/launch_request.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

QStringList textsOf(const QJsonValue &value, bool *ok)
{
    QStringList out;
    // A field left out counts as an empty list and leaves ok untouched.
    if (value.isUndefined() || value.isNull())
        return out;
    if (!value.isArray()) {
        *ok = false;
        return out;
    }
    // One item that is not a string rejects the whole list, so no partial list gets through.
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString()) {
            *ok = false;
            return {};
        }
        out << item.toString();
    }
    return out;
}

} // namespace

QByteArray LaunchRequest::toMessage() const
{
    QJsonObject o{{QStringLiteral("links"), QJsonArray::fromStringList(links)},
                  {QStringLiteral("files"), QJsonArray::fromStringList(files)}};
    // Leaving the key out keeps "no text" apart from an empty text when the message is read back.
    if (text)
        o.insert(QStringLiteral("text"), *text);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<LaunchRequest> LaunchRequest::fromMessage(const QByteArray &message, QString *error)
{
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(message.trimmed(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = parse.error != QJsonParseError::NoError ? parse.errorString() : QStringLiteral("not an object");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    // Shared by the three fields and set to false at most, so one test after them is enough.
    bool ok = true;
    LaunchRequest request;
    request.links = textsOf(o.value(QStringLiteral("links")), &ok);
    const QStringList files = textsOf(o.value(QStringLiteral("files")), &ok);
    const QJsonValue text = o.value(QStringLiteral("text"));
    if (text.isString())
        request.text = text.toString();
    else if (!text.isUndefined() && !text.isNull())
        ok = false;
    if (!ok) {
        if (error)
            *error = QStringLiteral("unexpected field types");
        return std::nullopt;
    }
    for (const QString &file : files) {
        const QFileInfo info(file);
        // A relative path would be resolved against this process's working folder, not the
        // sender's, so it is dropped, as are folders and missing files.
        if (info.isAbsolute() && info.isFile())
            request.files << QDir::cleanPath(file);
    }
    return request;
}

LaunchRequest LaunchRequest::fromArguments(const QStringList &arguments, const QString &workingDir)
{
    LaunchRequest request;
    const QDir base(workingDir);
    // Starts at 1 because the first argument is the program itself.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // As the last argument it has no value and falls through to the skipping of unknown
        // options below. Given twice, the later text wins.
        if (arg == QLatin1String("--share-text") && i + 1 < arguments.size()) {
            request.text = arguments.at(++i);
            continue;
        }
        if (arg.startsWith(QLatin1String("--share-text="))) {
            // 13 is the length of "--share-text=".
            request.text = arg.mid(13);
            continue;
        }
        if (arg == QLatin1String("--server")) {
            // Steps over the option's value, which would otherwise be taken for a file.
            ++i;
            continue;
        }
        if (arg.startsWith(QLatin1String("--")) || arg.isEmpty())
            continue;
        if (arg.startsWith(QLatin1String("parvela:"), Qt::CaseInsensitive)) {
            request.links << arg;
            continue;
        }
        if (arg.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(arg);
            // A file URL that names another kind of location is dropped; whether a local one
            // exists is not checked here.
            if (url.isLocalFile())
                request.files << QDir::cleanPath(url.toLocalFile());
            continue;
        }
        // An absolute argument keeps its place; "a/../b.txt" started in "/srv" becomes
        // "/srv/b.txt".
        request.files << QDir::cleanPath(base.absoluteFilePath(arg));
    }
    return request;
}
