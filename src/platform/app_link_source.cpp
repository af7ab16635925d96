/*
 * Passes incoming links on to listeners by signal, and queues them in m_kept while m_listeners is
 * zero.
 */
#include "platform/app_link_source.h"

#include <QCoreApplication>

AppLinkSource::AppLinkSource(QObject *parent) : QObject(parent) {}

AppLinkSource &AppLinkSource::instance()
{
    static auto *single = new AppLinkSource(QCoreApplication::instance());
    return *single;
}

void AppLinkSource::deliver(const QUrl &link)
{
    if (m_listeners == 0) {
        m_kept.append(link);
        return;
    }
    Q_EMIT linkReceived(link);
}

void AppLinkSource::fail(const QString &error)
{
    Q_EMIT streamFailed(error);
}

void AppLinkSource::listen(QObject *context, std::function<void(const QUrl &)> onLink,
                           std::function<void(const QString &)> onError)
{
    ++m_listeners;
    connect(this, &AppLinkSource::linkReceived, context, onLink);
    if (onError)
        connect(this, &AppLinkSource::streamFailed, context, onError);
    // Once the last context is gone the count is back at zero, and deliver() keeps links again for
    // the next listener.
    connect(context, &QObject::destroyed, this, [this] { --m_listeners; });
    // Emptied before the calls, so a listener added from within onLink doesn't get the same links
    // again.
    const QList<QUrl> kept = std::exchange(m_kept, {});
    for (const QUrl &link : kept)
        onLink(link);
}
