#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <list>
#include <optional>

class VideoThumbnailer;

// Preview bytes shared by every chat screen and tile of the process (image
// previews under their image keys, video stills under URLs or paths, and the
// thumbnailer's own under the video file's key). Bounded by the bytes it
// holds, the least recently used entries dropped first.
class ThumbnailCache
{
public:
    explicit ThumbnailCache(qint64 limitBytes = kDefaultLimit) : m_limit(limitBytes) { }

    // The process's cache.
    static ThumbnailCache &shared();

    // A hit counts as a use.
    std::optional<QByteArray> get(const QString &key);
    bool contains(const QString &key) const { return m_entries.contains(key); }
    // Empty bytes are not kept; an entry larger than the limit is not kept.
    void insert(const QString &key, const QByteArray &bytes);
    void remove(const QString &key);
    void clear();

    // The thumbnailer keeps every still it makes here, so that a chat tile,
    // the chat's queue and a memory card find it again whoever asked first.
    // The cache must outlive the thumbnailer's calls.
    void keepStillsOf(VideoThumbnailer &thumbnailer);

    qint64 bytes() const { return m_bytes; }
    int size() const { return static_cast<int>(m_entries.size()); }

    static constexpr qint64 kDefaultLimit = 128LL * 1024 * 1024;

private:
    struct Entry {
        QByteArray bytes;
        std::list<QString>::iterator use;
    };
    QHash<QString, Entry> m_entries;
    std::list<QString> m_uses; // least recent first
    qint64 m_bytes = 0;
    qint64 m_limit;
};
