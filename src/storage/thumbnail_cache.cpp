/*
 * Pairs a hash of preview bytes with a linked list of keys ordered by use; each entry holds its
 * node's iterator, so hits and removals never search the list. Hash, list and byte total must
 * change together.
 */
#include "storage/thumbnail_cache.h"

#include "platform/video_thumbnailer.h"

ThumbnailCache &ThumbnailCache::shared()
{
    static ThumbnailCache cache;
    return cache;
}

std::optional<QByteArray> ThumbnailCache::get(const QString &key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return std::nullopt;
    // Splicing moves the node without invalidating it->use.
    m_uses.splice(m_uses.end(), m_uses, it->use);
    return it->bytes;
}

void ThumbnailCache::insert(const QString &key, const QByteArray &bytes)
{
    remove(key);
    if (bytes.isEmpty() || bytes.size() > m_limit)
        return;
    m_uses.push_back(key);
    m_entries.insert(key, Entry{bytes, std::prev(m_uses.end())});
    m_bytes += bytes.size();
    while (m_bytes > m_limit && !m_uses.empty())
        remove(m_uses.front());
}

void ThumbnailCache::remove(const QString &key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    m_bytes -= it->bytes.size();
    // During eviction key refers to this very node, so nothing may read it after the erase.
    m_uses.erase(it->use);
    m_entries.erase(it);
}

void ThumbnailCache::clear()
{
    m_entries.clear();
    m_uses.clear();
    m_bytes = 0;
}

void ThumbnailCache::keepStillsOf(VideoThumbnailer &thumbnailer)
{
    thumbnailer.setStillStore({[this](const QString &key) { return get(key); },
                               [this](const QString &key, const QByteArray &png) { insert(key, png); }});
}
