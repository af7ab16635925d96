#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// Where a file URL's content lies on disk, for one screen: at most 100
// entries, the least recently used dropped first. Every hit and every store
// counts as a use.
class UrlPathCache
{
public:
    std::optional<QString> getFromCache(const QString &url);
    void addToCache(const QString &url, const QString &path);
    // Moves url to the most recent end, then trims to the limit.
    void updateCacheAccess(const QString &url);

    int size() const { return static_cast<int>(m_paths.size()); }
    bool contains(const QString &url) const { return m_paths.contains(url); }
    // Without counting as a use.
    std::optional<QString> peek(const QString &url) const
    {
        const auto it = m_paths.constFind(url);
        return it == m_paths.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    // Least recently used first.
    const QStringList &order() const { return m_order; }

    static constexpr int kLimit = 100;

private:
    QHash<QString, QString> m_paths;
    QStringList m_order;
};
