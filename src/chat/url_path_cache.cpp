/*
 * Looks paths up in a hash and keeps the order of use in a list, whose front is dropped first.
 */
#include "chat/url_path_cache.h"

std::optional<QString> UrlPathCache::getFromCache(const QString &url)
{
    const auto it = m_paths.constFind(url);
    if (it == m_paths.constEnd())
        return std::nullopt;
    // Copied first, since the trim may change the hash and invalidate the iterator.
    const QString path = *it;
    updateCacheAccess(url);
    return path;
}

void UrlPathCache::addToCache(const QString &url, const QString &path)
{
    m_paths.insert(url, path);
    updateCacheAccess(url);
}

void UrlPathCache::updateCacheAccess(const QString &url)
{
    m_order.removeOne(url);
    m_order.append(url);
    while (m_paths.size() > kLimit && !m_order.isEmpty())
        m_paths.remove(m_order.takeFirst());
}
