// What a memory card opens (the image viewer, the video player, a file) and
// the times the cards show.
#include <QFileInfo>

#include "l10n/app_localizations.h"
#include "memory/memory_space_screen_state.h"
#include "models/record_fields.h"

using RecordField::idOf;
using RecordField::plainText;
using RecordField::present;

// Builds the viewer's list from copies of the image records, so the fields set for the viewer do
// not reach the shared records. The first record that matches the tapped one gives the start
// index; when none does, there is no opening.
std::optional<MemorySpaceScreenState::ViewerOpening>
MemorySpaceScreenState::imagePreviewFor(const MemoryRecord &record) const
{
    if (!record)
        return std::nullopt;
    ViewerOpening opening;
    std::optional<int> index;
    const auto tappedId = idOf(*record);
    for (const MemoryRecord &r : m_image) {
        QJsonObject copy = *r;
        copy.insert(MessageKey::fileType, QStringLiteral("image"));
        copy.insert(MessageKey::localFilePath, r->value(MessageKey::filePath));
        // Identity finds a record that has no id. tappedId is tested before the comparison because
        // two missing ids would count as equal.
        if (!index && (r == record || (tappedId && idOf(*r) == tappedId)))
            index = static_cast<int>(opening.mediaList.size());
        opening.mediaList.append(copy);
    }
    if (!index)
        return std::nullopt;
    opening.initialIndex = *index;
    return opening;
}

// Searches the whole list for videos and matches the tapped record by id alone. Unlike
// imagePreviewFor, it falls back to the first video when the tapped one is not found; with no
// video at all the opening is returned as constructed.
MemorySpaceScreenState::VideoOpening MemorySpaceScreenState::videoPlayerFor(const MemoryRecord &record) const
{
    VideoOpening opening;
    const auto tappedId = record ? idOf(*record) : std::nullopt;
    std::optional<int> index;
    for (const MemoryRecord &r : m_original) {
        const QString type = plainText(r->value(MessageKey::fileType)).toLower();
        // The bare type and a MIME type both count: "video" and "Video/mp4" pass, "videos" does
        // not.
        if (!(type == QLatin1String("video") || type.startsWith(QLatin1String("video/"))))
            continue;
        QJsonObject copy = *r;
        copy.insert(MessageKey::fileType, QStringLiteral("video"));
        copy.insert(MessageKey::localFilePath, r->value(MessageKey::filePath));
        if (!index && tappedId && idOf(*r) == tappedId)
            index = static_cast<int>(opening.viewer.mediaList.size());
        opening.viewer.mediaList.append(copy);
    }
    if (opening.viewer.mediaList.isEmpty())
        return opening;
    opening.viewer.initialIndex = index.value_or(0);
    const QString path =
        plainText(opening.viewer.mediaList.at(opening.viewer.initialIndex).value(MessageKey::filePath));
    // Only the file at the start index is checked; another video in the list may still lack its
    // file.
    opening.outcome = !path.isEmpty() && QFileInfo(path).isFile() ? VideoOpening::Open : VideoOpening::FileMissing;
    return opening;
}

// missingText is set only when no regular file lies at the path. A record that has an address then
// gets the text asking for a download, one without gets the text for a file that does not exist.
MemorySpaceScreenState::FileOpening MemorySpaceScreenState::fileOpeningFor(const QJsonObject &record, bool audio)
{
    const AppLocalizations t = AppLocalizations::of();
    FileOpening opening;
    opening.audio = audio;
    opening.path = plainText(record.value(MessageKey::filePath));
    if (opening.path.isEmpty() || !QFileInfo(opening.path).isFile()) {
        const bool remote = present(record.value(MessageKey::fileUrl));
        if (audio)
            opening.missingText = remote ? t.audioFileNeedDownload() : t.audioFileNotExists();
        else
            opening.missingText = remote ? t.fileNeedDownload() : t.fileNotExists();
    }
    return opening;
}

QString MemorySpaceScreenState::FileOpening::cannotOpenText(const QString &message) const
{
    const AppLocalizations t = AppLocalizations::of();
    const QString reason = message.isEmpty() ? t.unknownError() : message;
    return audio ? t.cannotPlayAudio(reason) : t.cannotOpenFile(reason);
}

QString MemorySpaceScreenState::FileOpening::failedText(const QString &error) const
{
    const AppLocalizations t = AppLocalizations::of();
    return (audio ? t.playAudioFailed() : t.openFileFailed()) + QStringLiteral(": ") + error;
}

QString MemorySpaceScreenState::formatTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}

// Gives a relative text for the first seven days and a full date after that. The divisions cut off
// the remainder: 90 minutes are 5,400,000 ms, so days is 0, hours is 1 and the result is
// hoursAgo(1).
QString MemorySpaceScreenState::formatTimestamp(const QJsonValue &value, const QDateTime &now)
{
    const AppLocalizations t = AppLocalizations::of();
    QDateTime time;
    // A number is read as milliseconds since the epoch and a text as ISO-8601; other JSON types
    // leave the time invalid and end in unknownTime.
    if (value.isDouble())
        time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(value.toDouble()));
    else if (value.isString())
        time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        return t.unknownTime();
    const qint64 ms = time.msecsTo(now);
    const qint64 days = ms / 86400000;
    const qint64 hours = ms / 3600000;
    const qint64 minutes = ms / 60000;
    if (days == 0) {
        if (hours != 0)
            return t.hoursAgo(static_cast<int>(hours));
        if (minutes != 0)
            return t.minutesAgo(static_cast<int>(minutes));
        return t.justNow();
    }
    // This means 24 to just under 48 hours ago, not the previous calendar day: 23 hours ago still
    // shows as hours, even across midnight.
    if (days == 1)
        return t.yesterday() + QLatin1Char(' ') + formatTime(time);
    if (days < 7)
        return t.daysAgo(static_cast<int>(days));
    // Local date and clock: a stored UTC time shown at UTC's clock would show the wrong hour.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}
