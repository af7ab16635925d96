#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

// The application's incoming links of its own URL scheme: the link that
// started it and a stream of links that arrive while it runs. Links delivered
// before anyone listens are kept and handed to the first listener.
class AppLinkSource : public QObject
{
    Q_OBJECT
public:
    explicit AppLinkSource(QObject *parent = nullptr);
    static AppLinkSource &instance();

    void setInitialLink(const std::optional<QUrl> &link) { m_initial = link; }
    std::optional<QUrl> initialLink() const { return m_initial; }

    // Hands a link that arrived to the listeners (or keeps it for the first).
    void deliver(const QUrl &link);
    // Reports a failure of the stream to the listeners.
    void fail(const QString &error);

    // Calls onLink for every link from now on (and for those kept) while
    // context lives.
    void listen(QObject *context, std::function<void(const QUrl &)> onLink,
                std::function<void(const QString &)> onError);

Q_SIGNALS:
    void linkReceived(const QUrl &link);
    void streamFailed(const QString &error);

private:
    std::optional<QUrl> m_initial;
    QList<QUrl> m_kept;
    int m_listeners = 0;
};
